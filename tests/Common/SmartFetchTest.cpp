// Smart fetch against the fake provider: the open reads keys only, reading
// a field fetches the data of a window of rows by key, and the close gives
// the command its statement back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CRAccess_RecordSet.h"
#include "CRAccess_SmartFetch.h"
#include "DASQLGenerator.h"
#include "Exceptions.h"
#include "FakeProvider.h"
#include "RecordStorageSupport.h"

namespace vex {
namespace {

using test::TFakeConnection;
using test::TFakeRecordSet;

class TNoService : public TSQLGeneratorService {
  VEX_CLASS(TNoService, TSQLGeneratorService)
 public:
  void* GetOldRecBuf() override { return nullptr; }
  void* GetNewRecBuf() override { return nullptr; }
  std::string BaseSQL() override { return std::string(); }
  std::string FinalSQL() override { return std::string(); }
  std::string FilterSQL() override { return std::string(); }
};

class SmartFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    Connection.Connect("");
    std::string insert = "CREATE TABLE t (k INTEGER, a TEXT, b INTEGER); INSERT INTO t VALUES ";
    for (int k = 1; k <= 30; ++k)
      insert += (k > 1 ? ", (" : "(") + std::to_string(k) + ", 'r" + std::to_string(k) + "', " +
                std::to_string(k * 10) + ")";
    Connection.Server().Exec(insert);
    Rs.SetConnection(&Connection);
    Rs.SetSQL("SELECT t.k, t.a, t.b FROM t WHERE t.b >= :low ORDER BY t.k");
    Rs.GetCommand()->Params()[0]->SetValue(Variant(0));
    Rs.SetProp(prKeyFields, Variant(AnsiString("k")));
    Rs.SetProp(prFetchRows, Variant(10));
    Rs.GetDBKeyList = [](const std::string&, const std::string&, std::string& list) {
      list.clear();
    };
    Generator.SetIRecordSet(&Rs);
    Rs.SetSQLGenerator(&Generator);
    Rs.SetSmartFetchState(sfMetaInfo);
  }
  // Opens the record set and makes a record buffer of its layout.
  void Open() {
    Rs.Open();
    TData::FreeRecBuf(Buf);
    Buf = nullptr;
    Rs.AllocRecBuf(Buf);
  }
  void TearDown() override {
    EXPECT_TRUE(test::IsIntact(Rs));
    Rs.Close();
    TData::FreeRecBuf(Buf);
  }
  // Moves to the record number (1-based) and reads the field into text.
  std::string Read(int recNo, const char* name) {
    Rs.SetToBegin();
    for (int i = 0; i < recNo; ++i) Rs.GetNextRecord(Buf);
    EXPECT_TRUE(test::IsIntact(Rs));
    TFieldDesc* field = Rs.FieldByName(name);
    if (Rs.GetNull(field, Buf)) return "NULL";
    Variant v;
    Rs.GetFieldAsVariant(field, Buf, v);
    return std::string(v.ToAnsiString());
  }
  std::string ReadA(int recNo) { return Read(recNo, "a"); }
  std::vector<int> FetchedRecords() {
    std::vector<int> fetched;
    int n = 1;
    for (PItemHeader item = Rs.GetFirstItem(); item != nullptr; item = item->Next, ++n)
      if (Rs.FetchState(Rs.BlockManager().GetRecordPtr(item)) == 1) fetched.push_back(n);
    return fetched;
  }
  std::vector<std::string>& Log() { return Connection.Server().Log; }

  TFakeConnection Connection;
  TFakeRecordSet Rs;
  TDASQLGenerator Generator{&TNoService::StaticClass()};
  void* Buf = nullptr;
};

std::vector<int> Range(int from, int to) {
  std::vector<int> result;
  for (int i = from; i <= to; ++i) result.push_back(i);
  return result;
}

TEST_F(SmartFetch, OpensWithKeysAndReadsAWindowByKey) {
  Rs.SetProp(prLiveBlockOnSmartFetch, Variant(false));  // every fetched window stays
  Log().clear();
  Open();
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(Log()[0], "SELECT t.k, t.a, t.b FROM t WHERE (t.b >= :low) AND 1=0  ORDER BY t.k");
  EXPECT_EQ(Log()[1], "SELECT k FROM t WHERE t.b >= :low ORDER BY t.k");
  EXPECT_EQ(Rs.RecordCount(), 30);
  EXPECT_EQ(Rs.Fields().Count(), 3);
  EXPECT_TRUE(FetchedRecords().empty());

  EXPECT_EQ(ReadA(15), "r15");
  ASSERT_EQ(Log().size(), 3u);
  EXPECT_EQ(Log()[2],
            "SELECT t.k, t.a, t.b FROM t WHERE (t.b >= ?) AND  ((k=?) OR (k=?) OR (k=?) OR (k=?) "
            "OR (k=?) OR (k=?) OR "
            "(k=?) OR (k=?) OR (k=?) OR (k=?))  ORDER BY t.k");
  EXPECT_EQ(FetchedRecords(), Range(15, 24));
  // The window's rows are read once; the user's parameter kept its place.
  EXPECT_EQ(ReadA(20), "r20");
  EXPECT_EQ(Log().size(), 3u);
  EXPECT_EQ(Rs.GetCommand()->Params()[0]->Value().ToInt32(), 0);

  // The last rows: the window reaches back until it holds FetchRows rows.
  EXPECT_EQ(ReadA(30), "r30");
  EXPECT_EQ(FetchedRecords(), Range(15, 30));

  // A key field the key-only result delivered fetches nothing while
  // prefetched fields are not to trigger a fetch, and a window otherwise.
  Rs.SetNotFetchPrefetchedFields(true);
  Rs.SetToBegin();
  Rs.GetNextRecord(Buf);
  EXPECT_FALSE(Rs.GetNull(Rs.FieldByName("k"), Buf));
  EXPECT_EQ(Log().size(), 4u);
  Rs.SetNotFetchPrefetchedFields(false);
  EXPECT_FALSE(Rs.GetNull(Rs.FieldByName("k"), Buf));
  EXPECT_EQ(Log().size(), 5u);
  std::vector<int> fetched = Range(1, 10);
  for (int n : Range(15, 30)) fetched.push_back(n);
  EXPECT_EQ(FetchedRecords(), fetched);
}

TEST_F(SmartFetch, ReceivedColumnsLandInTheirFieldsWhereverTheKeyStands) {
  // The key is the last field and the prefetched one the first: the
  // key-only result carries them in another order than the fields.
  Rs.SetSQL("SELECT t.b, t.a, t.k FROM t ORDER BY t.k");
  Rs.SetProp(prPrefetchedFields, Variant(AnsiString("b")));
  Open();
  Log().clear();
  Rs.SetNotFetchPrefetchedFields(true);
  EXPECT_EQ(Read(7, "b"), "70");
  EXPECT_EQ(Read(7, "k"), "7");
  EXPECT_TRUE(Log().empty());
  // The window read by key fills the rest, each column into its field.
  Rs.SetNotFetchPrefetchedFields(false);
  EXPECT_EQ(ReadA(7), "r7");
  EXPECT_EQ(Log().size(), 1u);
  EXPECT_EQ(Read(8, "b"), "80");
  EXPECT_EQ(Read(8, "k"), "8");
}

TEST_F(SmartFetch, TheLiveBlockKeepsOnlyTheLastWindow) {
  Open();
  Log().clear();
  for (int n = 1; n <= 30; ++n) EXPECT_EQ(ReadA(n), "r" + std::to_string(n));
  EXPECT_EQ(Log().size(), 3u);
  EXPECT_EQ(FetchedRecords(), Range(21, 30));
  // A record given back is read again, with the window around it.
  EXPECT_EQ(ReadA(5), "r5");
  EXPECT_EQ(Log().size(), 4u);
  EXPECT_EQ(FetchedRecords(), Range(5, 14));
}

TEST_F(SmartFetch, ARecordEnteredByTheUserCountsAsFetched) {
  Open();
  Log().clear();
  void* rec = nullptr;
  Rs.AllocRecBuf(rec);
  Rs.InitRecord(rec);
  Rs.PutFieldAsVariant(Rs.FieldByName("k"), rec, Variant(99));
  Rs.PutFieldAsVariant(Rs.FieldByName("a"), rec, Variant(AnsiString("mine")));
  Rs.SetToEnd();
  Rs.AppendRecord(rec);
  TData::FreeRecBuf(rec);
  EXPECT_EQ(Rs.RecordCount(), 31);
  EXPECT_EQ(ReadA(31), "mine");
  EXPECT_TRUE(Log().empty());
}

TEST_F(SmartFetch, ARowGoneFromTheServerLeavesTheListForItsNeighbour) {
  Open();
  int changes = 0;
  Rs.OnDataChanged = [&] { ++changes; };
  Connection.Server().Exec("DELETE FROM t WHERE k IN (3, 7)");
  // Record 3 is read: its row is gone, the record leaves, record 4 takes its place.
  EXPECT_EQ(ReadA(3), "r4");
  EXPECT_EQ(Rs.RecordCount(), 28);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ReadA(6), "r8");
  EXPECT_EQ(Rs.RecordNo(), 6);

  // A copy of a record that has left the list is not read through its item.
  void* copy = nullptr;
  Rs.AllocRecBuf(copy);
  Rs.SetToBegin();
  for (int i = 0; i < 12; ++i) Rs.GetNextRecord(copy);  // record 12 holds key 14, keys only
  Connection.Server().Exec("DELETE FROM t WHERE k = 14");
  EXPECT_EQ(ReadA(11), "r13");  // its window drops key 14
  try {
    Rs.GetNull(Rs.FieldByName("a"), copy);
    ADD_FAILURE() << "no error";
  } catch (const ESmartFetchError& e) {
    EXPECT_EQ(e.Message(), "Record is not found");
  }
  TData::FreeRecBuf(copy);
  EXPECT_EQ(Rs.RecordCount(), 27);
  // The live block gave the first window back.
  EXPECT_EQ(FetchedRecords(), Range(11, 19));

  // With prefetched fields a replaced record is an error.
  Rs.Close();
  Rs.SetProp(prPrefetchedFields, Variant(AnsiString("b")));
  Open();
  Connection.Server().Exec("DELETE FROM t WHERE k = 20");
  try {
    ReadA(17);  // keys 1, 2, 4, 5, 6, 8 to 13, 15...: record 17 holds key 20
    FAIL() << "no error";
  } catch (const ESmartFetchError& e) {
    EXPECT_EQ(e.Message(), "Record is not found");
  }
  EXPECT_EQ(Rs.RecordCount(), 26);
  EXPECT_EQ(ReadA(17), "r21");  // the list closed up
}

TEST_F(SmartFetch, CloseGivesTheStatementBackAndReopenStartsAgain) {
  Open();
  EXPECT_EQ(ReadA(2), "r2");
  Rs.Close();
  EXPECT_EQ(Rs.SmartFetchState(), sfMetaInfo);
  EXPECT_EQ(Rs.GetCommand()->UserSQL(),
            "SELECT t.k, t.a, t.b FROM t WHERE t.b >= :low ORDER BY t.k");
  EXPECT_EQ(Rs.GetCommand()->Params().Count(), 1);

  Rs.GetCommand()->Params()[0]->SetValue(Variant(250));
  Open();
  EXPECT_EQ(Rs.RecordCount(), 6);
  EXPECT_EQ(ReadA(1), "r25");

  // A reopen runs the three statements again from the user's statement.
  Connection.Server().Exec("INSERT INTO t VALUES (31, 'r31', 310)");
  Log().clear();
  Rs.Reopen();
  EXPECT_EQ(Log().size(), 2u);
  EXPECT_EQ(Rs.RecordCount(), 7);
  EXPECT_EQ(ReadA(7), "r31");
}

TEST_F(SmartFetch, WithoutKeyFieldsTheOpenFails) {
  Rs.SetProp(prKeyFields, Variant(AnsiString("")));
  Rs.SetSQL("SELECT t.a FROM t");
  // The key-only statement already needs keys.
  try {
    Open();
    FAIL() << "no error";
  } catch (const ESmartFetchError& e) {
    EXPECT_EQ(e.Message(), "Key fields not found");
  }
}

TEST_F(SmartFetch, TheOwnersKeyStatementMustMatchTheFields) {
  const struct {
    const char* name;
    const char* sql;
    const char* error;
  } cases[] = {
      {"another type", "SELECT CAST(k AS TEXT) AS k FROM t",
       "Fields of received result set do not correspond to fields of source dataset"},
      {"no such field", "SELECT k AS key FROM t", "Key fields not found"},
      {"no column", "DELETE FROM t WHERE 0", "Key fields not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rs.GetKeyValuesSQL = [&] { return std::string(c.sql); };
    try {
      Open();
      ADD_FAILURE() << "no error";
    } catch (const ESmartFetchError& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
    EXPECT_EQ(Rs.GetCommand()->UserSQL(),
              "SELECT t.k, t.a, t.b FROM t WHERE t.b >= :low ORDER BY t.k");
  }
  // The owner's statement, when it fits, replaces the generated one.
  Rs.GetKeyValuesSQL = [] { return std::string("SELECT k FROM t WHERE k > 25"); };
  Open();
  EXPECT_EQ(Rs.RecordCount(), 5);
  EXPECT_EQ(ReadA(1), "r26");
}

}  // namespace
}  // namespace vex
