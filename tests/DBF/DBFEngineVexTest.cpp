// The table data source served to the engine: SQL over table files.
#include "DBFEngineVex.h"

#include <gtest/gtest.h>

#include "../virtual/VirtualTestSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

// The virtual-table fixture (statements through the virtual command, rows
// read back as text) with table files as the data sources.
class DBFDataTest : public VirtualFixture {
 public:
  TDBFData* Register(const std::string& table, TDBFFormat format, TDBFIndexKind kind = ikNative) {
    auto data = std::make_unique<TDBFData>(Dir.Path(), table, dpDefault, format, cmShared, kind);
    TDBFData* raw = data.get();
    Connection->RegisterVirtualData("", table, std::move(data));
    return raw;
  }

  TTempDir Dir;
};

TEST_F(DBFDataTest, InsertSelectUpdateDeleteThroughTheEngine) {
  MakeTable(dfdBaseIII, Dir.Path(), "people")
      ->CreateTable(
          Dir.Path(), "people",
          Members({Col("NAME", "CHAR", 10), Col("AGE", "NUMERIC", 3), Col("NOTE", "MEMO")}));
  Register("people", dfdBaseIII);
  Connection->Connect("");
  Exec("insert into people values ('Ann', 31, 'first')");
  Exec("insert into people values ('Bob', 42, null)");
  Exec("insert into people values ('Cid', 7, 'third')");
  EXPECT_EQ(Query("select NAME, AGE from people where AGE > 10 order by NAME"),
            (std::vector<std::string>{"Ann|31", "Bob|42"}));
  EXPECT_EQ(Query("select NAME from people where rowid = 3"), std::vector<std::string>{"Cid"});
  Exec("update people set AGE = 8 where NAME = 'Cid'");
  Exec("delete from people where NAME = 'Bob'");
  EXPECT_EQ(Query("select NAME, AGE from people"), (std::vector<std::string>{"Ann|31", "Cid|8"}));
  Connection->Disconnect();
  // dbfread sees the same table: the deleted record is skipped.
  const auto lines = RunPython(
      "import dbfread\n"
      "for r in dbfread.DBF('" +
      Dir.File("people.DBF") +
      "', encoding='cp1251'):\n"
      "    print(r['NAME'], r['AGE'], r['NOTE'])\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"Ann 31 first", "Cid 8 third"}));
}

TEST_F(DBFDataTest, FormatFromTheFileAndLocalIndex) {
  MakeTable(dfFoxPro2, Dir.Path(), "codes")
      ->CreateTable(Dir.Path(), "codes",
                    Members({Col("NAME", "CHAR", 5), Col("CODE", "NUMERIC", 4)}));
  // The connection asks for dBase VII; the file's first byte says FoxPro.
  TDBFData* data = Register("codes", dfdBaseVII, ikLocal);
  EXPECT_EQ(data->File()->DBFFormat(), dfFoxPro2);
  Connection->Connect("");
  for (int i = 0; i < 20; ++i) {
    Exec("insert into codes values ('" + std::string(1, char('A' + i % 5)) + "', " +
         std::to_string(i) + ")");
  }
  EXPECT_EQ(Query("select CODE from codes where NAME = 'C' and CODE > 5 order by CODE"),
            (std::vector<std::string>{"7", "12", "17"}));
}

TEST_F(DBFDataTest, DirectTransactionRollsBack) {
  MakeTable(dfdBaseIII, Dir.Path(), "t")
      ->CreateTable(Dir.Path(), "t", Members({Col("N", "NUMERIC", 3)}));
  TDBFData* data = Register("t", dfdBaseIII);
  Connection->Connect("");
  Exec("insert into t values (1)");
  data->StartTransactionNoSQLite();
  Exec("insert into t values (2)");
  Exec("update t set N = 5 where N = 1");
  data->RollbackNoSQLite();
  EXPECT_EQ(Query("select N from t"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace vex::test
