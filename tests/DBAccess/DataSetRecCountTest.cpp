// The record count of a dataset that counts its rows on the server: the
// first open asks the dataset service, which the open makes when the dataset
// has none yet.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

// A service whose count is the rows of the table, noting each request.
class TCountingService : public test::TLiteDataSetService {
  VEX_CLASS(TCountingService, test::TLiteDataSetService)

 public:
  using TLiteDataSetService::TLiteDataSetService;
  int GetRecCount() override {
    ++Requests;
    return 30;
  }
  static inline int Requests = 0;
};

class TCountingDataSet : public test::TLiteTestDataSet {
  VEX_CLASS(TCountingDataSet, test::TLiteTestDataSet)

 public:
  using TLiteTestDataSet::TLiteTestDataSet;
  TDataSetServiceClass GetDataSetServiceClass() const override {
    return &TCountingService::StaticClass();
  }
};

TEST(DataSetRecCount, FirstOpenWithoutPrepareTakesTheServiceCount) {
  test::TTempDir dir;
  std::string sql = "create table t (id integer primary key);";
  for (int i = 1; i <= 30; ++i) sql += "insert into t values (" + std::to_string(i) + ");";
  test::Sqlite(dir.File("test.db"), sql);
  auto connection = test::NewLiteConnection(dir.File("test.db"));
  for (bool queryRecCount : {true, false}) {
    SCOPED_TRACE(queryRecCount ? "QueryRecCount" : "rows fetched");
    auto dataSet = Construct<TCountingDataSet>(nullptr);
    dataSet->SetConnection(connection.get());
    dataSet->SQL().SetText("select * from t");
    dataSet->Options().SetQueryRecCount(queryRecCount);
    dataSet->SetFetchAllProp(false);
    dataSet->SetFetchRows(5);
    TCountingService::Requests = 0;
    dataSet->Open();
    EXPECT_FALSE(dataSet->Fetched());
    EXPECT_EQ(TCountingService::Requests, queryRecCount ? 1 : 0);
    EXPECT_EQ(dataSet->RecordCount(), queryRecCount ? 30 : 5);
    dataSet->Close();
  }
}

}  // namespace
}  // namespace vex
