// The DBF dataset services: the class factories, and the number that a
// table file generates for an inserted record's autoincrement field, kept by
// the Direct connection and answered by the updater as the identity value.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "DBAccess.h"
#include "DBFClassesVex.h"
#include "DBFDirectSupport.h"
#include "DBFEngineVex.h"
#include "DBFServicesVex.h"
#include "DBFVexProvider.h"

namespace vex::test {
namespace {

// A dataset whose service is its connection's provider's, as the front
// end's datasets take it.
class TDBFTestDataSet : public TCustomDADataSet {
  VEX_CLASS(TDBFTestDataSet, TCustomDADataSet)

 public:
  using TCustomDADataSet::TCustomDADataSet;
  TDataSetServiceClass GetDataSetServiceClass() const override {
    auto* connection = dynamic_cast<TVexConnection*>(UsedConnection());
    if (connection && connection->Provider())
      return static_cast<TDataSetServiceClass>(connection->Provider()->GetDataSetServiceClass());
    return TCustomDADataSet::GetDataSetServiceClass();
  }
};

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The values of the first field of every record (deleted ones too) of a
// dBase VII table whose first field is an autoincrement: the 4 bytes after
// the deletion flag, big-endian with the top bit set.
//   header: 4 record count (LE), 8 header length (LE16), 10 record length (LE16)
std::vector<int32_t> DBase7FirstFields(const std::string& path) {
  const std::string bytes = FileBytes(path);
  const auto span = ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const uint32_t count = ReadLE32(span, 4);
  const uint16_t headerLength = ReadLE16(span, 8);
  const uint16_t recordLength = ReadLE16(span, 10);
  std::vector<int32_t> values;
  for (uint32_t i = 0; i < count; ++i)
    values.push_back(
        int32_t(ReadBE32(span, size_t(headerLength) + i * recordLength + 1) & 0x7FFFFFFFu));
  return values;
}

class DBFServices : public DBFDirectTest {
 protected:
  std::optional<int64_t> Generated() { return Dbf().LastGeneratedValue(); }

  // The engine's row id of a TVexSQL insert.
  int64_t InsertId(const std::string& sql) {
    auto command = Construct<TVexSQL>(nullptr);
    command->SetConnection(Connection.get());
    command->SQL().SetText(sql);
    command->Execute();
    return command->LastInsertId();
  }
};

TEST_F(DBFServices, FactoriesAnswerTheServiceClasses) {
  TVexProvider* provider = VexProviders().GetProvider("DBF");
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->GetDataSetServiceClass(), &TCustomDBFDataSetService::StaticClass());
  // Without Direct (no dBase driver here) the loader inserts through the
  // provider's ODBC command.
  TDBFLoader loader;
  EXPECT_EQ(loader.Command()->ClassType(), &TDBFCommand::StaticClass());
  Open("dfdBaseVII");
  Exec("CREATE TABLE f (id AUTOINC, name CHAR(10))");
  auto dataSet = Construct<TDBFTestDataSet>(nullptr);
  dataSet->SetConnection(Connection.get());
  dataSet->SQL().SetText("SELECT * FROM f");
  dataSet->Open();
  EXPECT_EQ(dataSet->DADataSetService()->ClassType(), &TCustomDBFDataSetService::StaticClass());
  EXPECT_EQ(dataSet->DADataSetService()->DAUpdater()->ClassType(),
            &TCustomDBFDataSetUpdater::StaticClass());
  EXPECT_EQ(dataSet->DADataSetService()->SQLGenerator()->ClassType(),
            &TDBFSQLGenerator::StaticClass());
}

// The number the dBase VII file generated, before and after a PACK that
// makes the record number differ from it; the engine's row id stays the
// record number for LastInsertId.
TEST_F(DBFServices, IdentityValueIsTheGeneratedNumber) {
  Open("dfdBaseVII");
  Exec("CREATE TABLE a7 (id AUTOINC, name CHAR(10))");
  EXPECT_FALSE(Generated());
  InsertId("INSERT INTO a7 (name) VALUES ('one')");
  EXPECT_EQ(Generated(), 1);
  InsertId("INSERT INTO a7 (name) VALUES ('two')");
  EXPECT_EQ(Generated(), 2);
  Exec("DELETE FROM a7 WHERE name = 'one'");
  EXPECT_FALSE(Generated()) << "a statement without insert keeps no number";
  Exec("PACK a7");
  const int64_t rowId = InsertId("INSERT INTO a7 (name) VALUES ('three')");
  EXPECT_EQ(Generated(), 3);
  EXPECT_EQ(rowId, 2) << "the engine's row id is the record number";
  EXPECT_EQ(DBase7FirstFields(Dir.File("a7.DBF")), (std::vector<int32_t>{2, 3}));

  // The updater of a dataset on the table answers the same number.
  auto dataSet = Construct<TDBFTestDataSet>(nullptr);
  dataSet->SetConnection(Connection.get());
  dataSet->SQL().SetText("SELECT * FROM a7");
  dataSet->Open();
  auto* updater = dynamic_cast<TCustomDBFDataSetUpdater*>(dataSet->DADataSetService()->DAUpdater());
  ASSERT_NE(updater, nullptr);
  Variant value;
  EXPECT_FALSE(updater->GetIdentityFieldValue(value)) << "the open ran no insert";
  InsertId("INSERT INTO a7 (name) VALUES ('four')");
  ASSERT_TRUE(updater->GetIdentityFieldValue(value));
  EXPECT_EQ(value.ToInt64(), 4);
  dataSet->Close();
  Connection->Disconnect();
  EXPECT_FALSE(Generated());
}

// A Visual FoxPro counter whose step the field descriptor sets to 2, and a
// table without a counter, which generates nothing.
TEST_F(DBFServices, VisualFoxProStepAndTablesWithoutCounter) {
  Open("dfVisualFoxPro");
  Exec("CREATE TABLE vf (id AUTOINC, name CHAR(10))");
  Exec("CREATE TABLE plain (n INTEGER, name CHAR(10))");
  Connection->Disconnect();
  // Field descriptors start at 32; the first one's next value is at 19
  // (LE32) and its step at 23.
  std::string bytes = FileBytes(Dir.File("vf.DBF"));
  ASSERT_GT(bytes.size(), 64u);
  ASSERT_EQ(bytes[32 + 23], 1);
  bytes[32 + 23] = 2;
  WriteFileBytes(Dir.File("vf.DBF"), bytes);
  Connection->Connect();

  std::vector<int64_t> generated;
  for (const char* name : {"a", "b", "c"}) {
    InsertId(std::string("INSERT INTO vf (name) VALUES ('") + name + "')");
    ASSERT_TRUE(Generated());
    generated.push_back(*Generated());
  }
  EXPECT_EQ(generated, (std::vector<int64_t>{1, 3, 5}));
  Exec("DELETE FROM vf WHERE name = 'a'");
  Exec("PACK vf");
  InsertId("INSERT INTO vf (name) VALUES ('d')");
  EXPECT_EQ(Generated(), 7);
  InsertId("INSERT INTO plain (n, name) VALUES (5, 'x')");
  EXPECT_FALSE(Generated());
  Connection->Disconnect();

  const auto lines = RunPython(
      "import dbfread\n"
      "for r in dbfread.DBF('" +
      Dir.File("vf.DBF") +
      "'):\n"
      "    print(r['id'], r['name'])\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"3 b", "5 c", "7 d"}));
}

// Through TVexQuery: after each post the autoincrement field shows the
// number stored in the file, before and after a PACK that makes it differ
// from the record number, and a later edit of the record finds its row by
// that number.
TEST_F(DBFServices, PostedInsertShowsTheStoredNumber) {
  struct {
    const char* format;
    int step;  // written into the Visual FoxPro field descriptor
    std::vector<int32_t> expected;
  } cases[] = {{"dfdBaseVII", 1, {1, 2, 3}}, {"dfVisualFoxPro", 2, {1, 3, 5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Open(c.format);
    Exec("CREATE TABLE q (id AUTOINC, name CHAR(10))");
    if (c.step != 1) {
      Connection->Disconnect();
      // Field descriptors start at 32; the first one's step is at 23.
      std::string bytes = FileBytes(Dir.File("q.DBF"));
      ASSERT_GT(bytes.size(), 64u);
      bytes[32 + 23] = char(c.step);
      WriteFileBytes(Dir.File("q.DBF"), bytes);
      Connection->Connect();
    }
    auto dataSet = Construct<TVexQuery>(nullptr);
    dataSet->SetConnection(Connection.get());
    dataSet->SQL().SetText("SELECT * FROM q");
    dataSet->Open();
    std::vector<int32_t> shown;
    auto insert = [&](const char* name) {
      dataSet->Append();
      dataSet->FieldByName("name")->SetAsString(name);
      dataSet->Post();
      shown.push_back(dataSet->FieldByName("id")->AsInteger());
    };
    insert("one");
    insert("two");
    dataSet->First();
    dataSet->Delete();
    dataSet->Close();
    Exec("PACK q");
    dataSet->Open();
    insert("three");
    EXPECT_EQ(shown, c.expected);
    // The record is found by the number shown, not by its record number.
    dataSet->Edit();
    dataSet->FieldByName("name")->SetAsString("changed");
    dataSet->Post();
    dataSet->Close();
    EXPECT_EQ(Query("SELECT id, name FROM q ORDER BY id"),
              (std::vector<std::string>{std::to_string(c.expected[1]) + "|two",
                                        std::to_string(c.expected[2]) + "|changed"}));
    Connection->Disconnect();

    if (c.step == 1) {
      EXPECT_EQ(DBase7FirstFields(Dir.File("q.DBF")), (std::vector<int32_t>{2, 3}));
    } else {
      const auto lines = RunPython(
          "import dbfread\n"
          "for r in dbfread.DBF('" +
          Dir.File("q.DBF") +
          "'):\n"
          "    print(r['id'], r['name'])\n");
      EXPECT_EQ(lines, (std::vector<std::string>{"3 two", "5 changed"}));
    }
    Connection->Connect();
    Exec("DROP TABLE q");
    Connection->Disconnect();
  }
}

// A table without an autoincrement field gets no generated number written
// back: the field shows what the table stored for it (0, never the record
// number the engine gives as row id).
TEST_F(DBFServices, PostedInsertWithoutCounterWritesNothingBack) {
  Open("dfdBaseVII");
  Exec("CREATE TABLE p (n INTEGER, name CHAR(10))");
  auto dataSet = Construct<TVexQuery>(nullptr);
  dataSet->SetConnection(Connection.get());
  dataSet->SQL().SetText("SELECT * FROM p");
  dataSet->Open();
  for (const char* name : {"one", "two"}) {
    dataSet->Append();
    dataSet->FieldByName("name")->SetAsString(name);
    dataSet->Post();
    EXPECT_EQ(dataSet->FieldByName("n")->AsString(), "0");
  }
  dataSet->Close();
  EXPECT_EQ(Query("SELECT n, name FROM p"), (std::vector<std::string>{"0|one", "0|two"}));
}

}  // namespace
}  // namespace vex::test
