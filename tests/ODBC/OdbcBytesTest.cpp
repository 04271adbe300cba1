// Fixed-size bytes on the SQLite driver, which describes a column declared
// blob as BINARY of 255 bytes: a value up to that size reads back whole (a
// shorter one padded with zeros, as a fixed-size field is), a longer one is
// refused naming the column instead of losing its tail; sqlite3 gives the
// stored bytes.
#include <gtest/gtest.h>

#include "ODBCClasses.h"
#include "OdbcTestSupport.h"
#include "TempDir.h"

namespace vex::test {
namespace {

class OdbcBytesTest : public OdbcTest {
 protected:
  // The first column of every row in upper-case hexadecimal.
  static std::vector<std::string> HexRows(TODBCConnection& connection, const std::string& sql,
                                          int fetchRows) {
    TODBCRecordSet recordSet;
    recordSet.SetConnection(&connection);
    recordSet.SetSQL(sql);
    connection.InitRecordSetProp(&recordSet);
    recordSet.SetProp(prFetchRows, Variant(fetchRows));
    recordSet.Open();
    std::vector<std::string> rows;
    void* rec = nullptr;
    recordSet.AllocRecBuf(rec);
    recordSet.SetToBegin();
    for (int i = 0; i < recordSet.RecordCount(); ++i) {
      recordSet.GetNextRecord(rec);
      Variant value;
      recordSet.GetFieldAsVariant(recordSet.Fields()[0], rec, value);
      std::string row;
      const auto* bytes = static_cast<const uint8_t*>(value.Data());
      for (size_t b = 0; value.IsArray() && b < value.ElementCount(); ++b) {
        static const char kHex[] = "0123456789ABCDEF";
        row += kHex[bytes[b] >> 4];
        row += kHex[bytes[b] & 15];
      }
      rows.push_back(row);
    }
    TData::FreeRecBuf(rec);
    recordSet.Close();
    return rows;
  }

  struct TModeCase {
    const char* Name;
    bool ColumnWise;
    int FetchRows;
  };
  static constexpr TModeCase kModes[] = {
      {"row-wise blocks", false, 25}, {"column-wise blocks", true, 25}, {"row by row", false, 1}};
};

TEST_F(OdbcBytesTest, BlobColumnDescribedAsFixedBytesLosesNothing) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (i integer, g blob)");
  lite->ExecSQL("insert into t values (1, randomblob(16)), (2, randomblob(255))");
  const std::vector<std::string> stored = SplitLines(Sqlite("select hex(g) from t order by i"));
  ASSERT_EQ(stored.size(), 2u);
  // Up to the described size: every byte, a shorter value padded with zeros.
  const std::vector<std::string> expected = {stored[0] + std::string(2 * (255 - 16), '0'),
                                             stored[1]};
  for (const TModeCase& c : kModes) {
    SCOPED_TRACE(c.Name);
    lite->SetProp(prColumnWiseBinding, Variant(c.ColumnWise));
    EXPECT_EQ(HexRows(*lite, "select g from t order by i", c.FetchRows), expected);
  }
  // One byte more than the described size: refused, naming the column,
  // never read as its first 255 bytes.
  lite->ExecSQL("insert into t values (3, randomblob(256)), (4, randomblob(300))");
  for (const TModeCase& c : kModes) {
    SCOPED_TRACE(c.Name);
    lite->SetProp(prColumnWiseBinding, Variant(c.ColumnWise));
    for (const char* sql : {"select g from t where i = 3", "select g from t order by i"}) {
      SCOPED_TRACE(sql);
      try {
        HexRows(*lite, sql, c.FetchRows);
        ADD_FAILURE() << "a value longer than the column read without an error";
      } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("\"g\""), std::string::npos) << e.Message();
      }
    }
  }
  EXPECT_EQ(Sqlite("select length(g) from t where i >= 3 order by i"), "256\n300");
}

}  // namespace
}  // namespace vex::test
