// Statements of a script over the engine provider: the parameters each
// statement's own text names.
#include <gtest/gtest.h>

#include "LiteScript.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

// The engine command parsed a statement's text into its own list, so every
// statement of a script showed no parameters.
TEST(EngineScript, EachStatementListsTheParametersOfItsText) {
  test::TTempDir dir;
  test::Sqlite(dir.File("test.db"), "create table t (v, w);");
  auto connection = test::NewLiteConnection(dir.File("test.db"));
  auto script = Construct<test::TLiteTestScript>(nullptr);
  script->SetConnection(connection.get());
  script->SQL().SetText(
      "insert into t values(:v, :w);\ninsert into t values(:\"x y\", :x);\n"
      "delete from t;");
  TDAStatements& statements = script->Statements();
  ASSERT_EQ(statements.Count(), 3);
  const std::vector<std::vector<std::string>> want = {{"v", "w"}, {"x y", "x"}, {}};
  for (int i = 0; i < statements.Count(); ++i) {
    SCOPED_TRACE(statements[i]->SQL());
    TDAParams& params = statements[i]->Params();
    std::vector<std::string> names;
    for (int p = 0; p < params.Count(); ++p) names.push_back(params[p]->Name());
    EXPECT_EQ(names, want[static_cast<size_t>(i)]);
  }
  statements[0]->Params().ParamByName("v")->SetValue(Variant(7));
  statements[0]->Params().ParamByName("w")->SetValue(Variant("seven"));
  statements[0]->Execute();
  EXPECT_EQ(test::Sqlite(dir.File("test.db"), "select v, w from t;"), "7|seven\n");
}

// A line break inside a quoted value reaches the table byte for byte, with
// the parameter scan on and off and through the script's own command or a
// dataset: a lone LF or CR sent as CR LF would change the value (a restored
// dump of a text holding "\n").
TEST(EngineScript, LineBreaksInsideQuotedValuesReachTheTableUnchanged) {
  test::TTempDir dir;
  const std::string db = dir.File("test.db");
  test::Sqlite(db, "create table t (v);");
  auto connection = test::NewLiteConnection(db);
  auto dataSet = test::NewLiteDataSet(connection.get(), "");
  auto script = Construct<test::TLiteTestScript>(nullptr);
  script->SetConnection(connection.get());
  // Each value on a line of its own: the script's lines keep every byte.
  for (const char* value : {"a\nb", "a\r\nb", "a\rb", "a\n\nb\r"})
    script->SQL().Add(std::string("insert into t values ('") + value + "');");
  for (bool scanParams : {true, false}) {
    for (bool throughDataSet : {false, true}) {
      SCOPED_TRACE(std::string(scanParams ? "scan on" : "scan off") +
                   (throughDataSet ? ", dataset" : ", command"));
      test::Sqlite(db, "delete from t;");
      script->SetScanParams(scanParams);
      script->SetDataSet(throughDataSet ? dataSet.get() : nullptr);
      script->Execute();
      EXPECT_EQ(test::Sqlite(db, "select hex(v) from t order by rowid;"),
                "610A62\n610D0A62\n610D62\n610A0A620D\n");
    }
  }
}

}  // namespace
}  // namespace vex
