// Field values of the SQL dataset over the engine provider: columns under a
// map rule, and the defaults and auto-increment flags the engine's column
// definitions give. The sqlite3 command writes the database and answers what
// the dataset should see.
#include <gtest/gtest.h>

#include <map>

#include "DBAccess.h"
#include "Format.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

class DataSetFields : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table t (id integer primary key, name text default 'none', amount real "
        "default (5 + 1), code integer not null default -7);"
        "insert into t values (1, 'one', 1.5, 10), (2, 'two', 2.25, 20);");
    connection = test::NewLiteConnection(dir.File("test.db"));
    ds = test::NewLiteDataSet(connection.get(), "select * from t order by id");
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<test::TLiteTestDataSet> ds;
};

// The rows of sqlite3's -json output: one map of column to value text per
// row; a null value is absent from its map. (Flat objects of numbers,
// strings and nulls only.)
std::vector<std::map<std::string, std::string>> ParseJsonRows(const std::string& json) {
  std::vector<std::map<std::string, std::string>> rows;
  size_t i = 0;
  auto readString = [&] {
    std::string out;
    for (++i; i < json.size() && json[i] != '"'; ++i) {
      if (json[i] != '\\') {
        out += json[i];
        continue;
      }
      const char c = json[++i];
      if (c == 'u') {
        out += static_cast<char>(std::stoi(json.substr(i + 1, 4), nullptr, 16));
        i += 4;
      } else {
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      }
    }
    ++i;
    return out;
  };
  for (; i < json.size(); ++i) {
    if (json[i] != '{') continue;
    std::map<std::string, std::string> row;
    ++i;
    while (json[i] != '}') {
      if (json[i] == ',') ++i;
      const std::string name = readString();
      ++i;  // ':'
      if (json[i] == '"') {
        row[name] = readString();
      } else {
        const size_t end = json.find_first_of(",}", i);
        const std::string value = json.substr(i, end - i);
        if (value != "null") row[name] = value;
        i = end;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// Every declared type the engine knows, values as sqlite3 prints them.
TEST_F(DataSetFields, EveryDeclaredTypeReadsAsSqliteHasIt) {
  Sqlite(
      "create table ty (i integer, si smallint, bi bigint, t text, vc varchar(20), c char(5),"
      " r real, n numeric, dc decimal(10,2), b boolean, dt date, tm time, ts datetime, bl blob,"
      " m money);"
      "insert into ty values (1, -2, 9007199254740993, 'it''s \"q\"', 'vchar', 'ab', 0.1, 12.5,"
      " 3.25, 1, '2020-01-20', '12:30:45', '2020-01-20 12:30:45', x'00ff', 4.5),"
      " (-7, 300, -1, '', 'x', 'abcde', -1e30, -3, 0, 0, '1899-12-30', '00:00:00',"
      " '2000-02-29 23:59:59', x'', -0.5),"
      " (null, null, null, null, null, null, null, null, null, null, null, null, null, null,"
      " null);");
  const std::string sql = "select * from ty order by rowid";
  const auto rows = ParseJsonRows(
      test::RunCommand("sqlite3 -json '" + dir.File("test.db") + "' '" + sql + "'", nullptr));
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::string> blobs =
      test::SplitLines(Sqlite("select hex(bl) from ty order by rowid"));
  ds->SQL().SetText(sql);
  ds->Open();
  for (size_t r = 0; r < rows.size(); ++r, ds->Next()) {
    for (int f = 0; f < ds->FieldCount(); ++f) {
      TField* field = ds->Fields()[f];
      SCOPED_TRACE("row " + std::to_string(r) + " " + field->FieldName());
      if (field->FieldName() == "bl") {
        std::string hex;
        for (unsigned char c : field->AsBytes()) hex += Format("%.2X", {static_cast<int>(c)});
        EXPECT_EQ(hex, blobs[r]);
        continue;
      }
      const auto found = rows[r].find(field->FieldName());
      if (found == rows[r].end()) {
        EXPECT_TRUE(field->IsNull());
        continue;
      }
      const std::string& want = found->second;
      switch (field->DataType()) {
        case ftSmallint:
        case ftInteger:
        case ftLargeint:
          EXPECT_EQ(field->AsLargeInt(), std::stoll(want));
          break;
        case ftFloat:
        case ftCurrency:
        case ftBCD:
        case ftFMTBcd:
          EXPECT_EQ(field->AsFloat(), std::stod(want));
          break;
        case ftBoolean:
          EXPECT_EQ(field->AsBoolean(), want != "0");
          break;
        default:
          EXPECT_EQ(field->AsString(), want);
          break;
      }
    }
  }
  EXPECT_TRUE(ds->Eof());
}

// The field read the stored double as text (empty) and wrote text bytes into
// the double's slot.
TEST_F(DataSetFields, MappedColumnReadsAndWritesThroughTheRule) {
  ds->DataTypeMap().AddFieldNameRule("amount", ftString, 20, false, "");
  ds->SetLocalUpdate(true);
  ds->Open();
  ASSERT_EQ(ds->FieldByName("amount")->DataType(), ftString);
  const std::string stored = Sqlite("select amount from t order by id");
  EXPECT_EQ(ds->FieldByName("amount")->AsString(), test::SplitLines(stored)[0]);
  ds->Next();
  EXPECT_EQ(ds->FieldByName("amount")->AsString(), test::SplitLines(stored)[1]);
  EXPECT_EQ(VarToStr(ds->FieldByName("amount")->Value()), "2.25");

  ds->Edit();
  ds->FieldByName("amount")->SetAsString("7.75");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("amount")->AsString(), "7.75");
  // The storage holds the double.
  TFieldDesc* desc = ds->IRecordSet()->FieldByName("amount");
  Variant raw;
  ds->IRecordSet()->GetFieldAsVariant(desc, ds->ActiveBuffer(), raw);
  EXPECT_EQ(raw.ToDouble(), 7.75);
}

// With the engine's column metadata the record set never read the columns'
// default expressions.
TEST_F(DataSetFields, DefaultsAndAutoIncrementComeFromTheColumnDefinitions) {
  ds->Options().SetDefaultValues(true);
  ds->SetLocalUpdate(true);
  ds->Open();
  // sqlite3's catalogue: name|default per column.
  for (const std::string& line :
       test::SplitLines(Sqlite("select name, dflt_value from pragma_table_info('t')"))) {
    if (line.empty()) continue;
    const size_t bar = line.find('|');
    SCOPED_TRACE(line);
    EXPECT_EQ(ds->FieldByName(line.substr(0, bar))->DefaultExpression(), line.substr(bar + 1));
  }
  EXPECT_EQ(ds->FieldByName("id")->AutoGenerateValue(), arAutoInc);
  EXPECT_EQ(ds->FieldByName("name")->AutoGenerateValue(), arNone);

  // A new record takes the literals directly and 5 + 1 through a select.
  ds->Append();
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "none");
  EXPECT_EQ(ds->FieldByName("code")->AsInteger(), -7);
  EXPECT_EQ(ds->FieldByName("amount")->AsFloat(), 6);
  ds->Cancel();

  // Without the option nothing is read.
  ds->Close();
  ds->Options().SetDefaultValues(false);
  ds->Open();
  EXPECT_EQ(ds->FieldByName("name")->DefaultExpression(), "");
}

// The fetched value of a TEXT column (a memo) was its blob's change from
// empty: cancelling an edit emptied it.
TEST_F(DataSetFields, CancelledEditKeepsTheTextColumn) {
  ds->SetLocalUpdate(true);
  ds->Open();
  const std::string name = test::SplitLines(Sqlite("select name from t order by id"))[0];
  ASSERT_EQ(ds->FieldByName("name")->DataType(), ftWideMemo);
  ds->Edit();
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("name")->AsString(), name);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("changed");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("name")->AsString(), name);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("posted");
  ds->Post();
  ds->Edit();
  ds->FieldByName("name")->SetAsString("again");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "posted");
}

// Forward-only, a record that leaves the window gives back its buffer's
// blob reference at once, not when its buffer is reused.
TEST_F(DataSetFields, UniDirectionalWindowReleasesTheDroppedBlob) {
  for (bool uniDirectional : {false, true}) {
    SCOPED_TRACE(uniDirectional);
    ds->Close();
    ds->SetUniDirectional(uniDirectional);
    ds->Open();
    TBlob* blob = ds->GetBlob("name");
    ASSERT_NE(blob, nullptr);
    blob->AddRef();
    const int held = blob->RefCount();
    ds->Next();
    EXPECT_EQ(blob->RefCount(), uniDirectional ? held - 1 : held);
    EXPECT_EQ(ds->FieldByName("name")->AsString(), "two");
    blob->Release();
  }
}

// A rule whose conversion does not exist names the database type (with its
// length and scale) and the field type it asked for.
TEST_F(DataSetFields, RuleWithoutConverterNamesBothTypes) {
  Sqlite("create table p (d decimal(10,2), v varchar(20), n numeric(7))");
  struct Case {
    const char* field;
    TFieldType type;
    int length;
    const char* message;
  } cases[] = {
      {"d", ftBlob, -1, R"x(Unsupported data type mapping: "Decimal(10,2)" to "Blob")x"},
      {"v", ftBlob, -1, R"x(Unsupported data type mapping: "VarChar(20)" to "Blob")x"},
      {"n", ftBlob, -1, R"x(Unsupported data type mapping: "Numeric(7)" to "Blob")x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    auto query = test::NewLiteDataSet(connection.get(), "select * from p");
    query->DataTypeMap().AddFieldNameRule(c.field, c.type, c.length, false, "");
    try {
      query->Open();
      ADD_FAILURE() << "opened";
    } catch (const EUnsupportedDataTypeMapping& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Ignored, the rule leaves the column as it is.
    query->DataTypeMap().SetIgnoreInvalidRules(true);
    query->Open();
    EXPECT_NE(query->FieldByName(c.field)->DataType(), c.type);
  }
}

// A select-list alias still finds its column's default.
TEST_F(DataSetFields, AliasedColumnKeepsItsDefault) {
  ds->SQL().SetText("select id, name as label from t");
  ds->Options().SetDefaultValues(true);
  ds->Open();
  EXPECT_EQ(ds->FieldByName("label")->DefaultExpression(), "'none'");
}

}  // namespace
}  // namespace vex
