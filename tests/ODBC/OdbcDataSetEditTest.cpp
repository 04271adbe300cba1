// A dataset over the ODBC provider on both drivers: an edit that is
// cancelled leaves the fetched values of the record as they were, long text
// (a memo or wide memo field) included.
#include <gtest/gtest.h>

#include "OdbcTestSupport.h"
#include "Vex.h"

namespace vex::test {
namespace {

class OdbcDataSetEditTest : public OdbcTest {};

TEST_F(OdbcDataSetEditTest, CancelledEditKeepsTheFetchedText) {
  std::string longText;
  for (int i = 0; i < 3000; ++i) longText += static_cast<char>('a' + i % 26);
  for (bool pg : {true, false}) {
    for (int fetchRows : {25, 1}) {
      SCOPED_TRACE(std::string(pg ? "PostgreSQL" : "SQLite") + ", rows per fetch " +
                   std::to_string(fetchRows));
      auto connection = ConnectVex(pg);
      connection->ExecSQL("CREATE TABLE notes (id integer primary key, n integer, body text)");
      auto insert = Construct<TVexSQL>(nullptr);
      insert->SetConnection(connection.get());
      insert->SQL().SetText("INSERT INTO notes VALUES (1, 10, :body)");
      insert->ParamByName("body")->SetAsString(longText);
      insert->Execute();
      auto dataSet = Construct<TVexQuery>(nullptr);
      dataSet->SetConnection(connection.get());
      dataSet->SetFetchRows(fetchRows);
      dataSet->SQL().SetText("SELECT notes.* FROM notes");
      dataSet->Open();
      TField* body = dataSet->FieldByName("body");
      ASSERT_TRUE(body->IsBlob());
      ASSERT_EQ(body->AsString(), longText);
      // An edit of another field, cancelled.
      dataSet->Edit();
      dataSet->FieldByName("n")->SetAsInteger(11);
      dataSet->Cancel();
      EXPECT_EQ(dataSet->FieldByName("n")->AsInteger(), 10);
      EXPECT_EQ(body->AsString(), longText);
      // An edit of the text itself, cancelled.
      dataSet->Edit();
      body->SetAsString("changed");
      dataSet->Cancel();
      EXPECT_EQ(body->AsString(), longText);
      dataSet->Close();
      connection->ExecSQL("DROP TABLE notes");
      connection->Disconnect();
    }
  }
}

}  // namespace
}  // namespace vex::test
