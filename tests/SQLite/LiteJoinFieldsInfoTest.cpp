// The catalogue's columns of a join's "*": each table's columns follow the
// previous table's, as the result holds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LiteClasses.h"
#include "LiteTestSupport.h"

namespace vex::test {
namespace {

// With FieldsOrigin every table of the join expands the "*"; the second
// table's columns went before the first's, so a column named in both tables
// ("id", "name") took the second table.
TEST_F(LiteFixture, JoinStarExpandsTheTablesInResultOrder) {
  Exec("create table p(id integer primary key, name varchar(10))");
  Exec("create table c(id integer primary key, pid integer, name varchar(10))");
  auto rs = std::make_unique<TSQLiteRecordSet>();
  rs->SetConnection(Connection.get());
  rs->SetProp(prFieldsOrigin, Variant(true));
  rs->SetSQL("select * from p join c on c.pid = p.id");
  rs->Open();
  TCRColumnsInfo columns;
  auto* star = new TCRColumnInfo();
  star->Name = "*";
  columns.Add(star);
  std::vector<TSQLObjectInfo> tables(2);
  tables[0].Name = "p";
  tables[1].Name = "c";
  rs->RequestFieldsInfo(tables, columns);
  std::vector<std::string> seen;
  for (int i = 0; i < columns.Count(); ++i)
    seen.push_back(columns[i]->Name + "@" + columns[i]->Table + "#" +
                   std::to_string(columns[i]->TableIndex));
  EXPECT_EQ(seen, (std::vector<std::string>{"*@#-1", "id@p#0", "name@p#0", "id@c#1", "pid@c#1",
                                            "name@c#1"}));
}

}  // namespace
}  // namespace vex::test
