// The fixture of the Direct-road tests: a TVexConnection bound to the DBF
// provider the way the converter configures it (Direct on, a DBFFormat, a
// folder as Database), statements sent with ExecSQL and query rows read back
// as text through the provider's record set.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRAccess_MetaData.h"
#include "CodePages.h"
#include "DBFConnectionVex.h"
#include "TempDir.h"
#include "Vex.h"

namespace vex::test {

// The message of what the call raises, or "(no error)".
inline std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class DBFDirectTest : public ::testing::Test {
 public:
  // A new connection to the folder (not yet connected): the converter's
  // option lines, then extra lines ("Name=Value") replacing them.
  std::unique_ptr<TVexConnection> MakeConnection(const std::string& format,
                                                 const std::vector<std::string>& extra = {},
                                                 const std::string& folder = "") {
    auto connection = Construct<TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName("DBF");
    TSpecificOptionsList& options = connection->SpecificOptions();
    for (const char* line :
         {"CodePage=dpDefault", "ColumnWiseBinding=False", "ConnectionTimeOut=15",
          "ConnectMode=cmShared", "Direct=true", "IndexOnReading=ikNative", "UseUnicode=False"})
      options.Add(line);
    options.Add("DBFFormat=" + format);
    for (const std::string& line : extra) {
      const size_t eq = line.find('=');
      options.SetValues(line.substr(0, eq), line.substr(eq + 1));
    }
    connection->SetDatabase(folder.empty() ? Dir.Path() : folder);
    return connection;
  }

  // Connects Connection to the folder.
  void Open(const std::string& format, const std::vector<std::string>& extra = {}) {
    Connection = MakeConnection(format, extra);
    Connection->Connect();
  }
  // Disconnects and connects again (every file of the folder registered anew).
  void Reconnect() {
    Connection->Disconnect();
    Connection->Connect();
  }

  void Exec(const std::string& sql) { Connection->ExecSQL(sql); }

  // A dataset of the connection over the text, not yet opened.
  std::unique_ptr<TVexQuery> NewQuery(const std::string& sql) {
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(Connection.get());
    query->SQL().SetText(sql);
    return query;
  }

  TDBFConnection& Dbf() { return dynamic_cast<TDBFConnection&>(*Connection->IConnection()); }

  // The rows of a query, each as its columns joined by "|" (NULL for null).
  std::vector<std::string> Query(const std::string& sql) {
    std::vector<std::string> rows;
    std::unique_ptr<TCRRecordSet> records = Dbf().OpenRecordSet(sql);
    if (!records) return rows;
    TDataHelper row(records.get());
    row.AllocBuffer();
    const int fields = records->Fields().Count();
    while (row.NextRecord()) {
      std::string line;
      for (int i = 1; i <= fields; ++i) {
        if (i > 1) line += '|';
        const Variant v = row.GetFieldValue(i);
        line += v.IsNull() || v.IsEmpty() ? std::string("NULL") : AnsiToUtf8(v.ToAnsiString());
      }
      rows.push_back(line);
    }
    return rows;
  }

  TTempDir Dir;
  std::unique_ptr<TVexConnection> Connection;
};

}  // namespace vex::test
