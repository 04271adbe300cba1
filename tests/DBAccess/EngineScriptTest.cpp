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

}  // namespace
}  // namespace vex
