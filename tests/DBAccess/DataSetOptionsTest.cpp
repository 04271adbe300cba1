// Conditions, options, smart-fetch options, encryption settings, data type
// map rules, the dataset service and the metadata component over the
// engine provider.
#include <gtest/gtest.h>

#include "CREncryption.h"
#include "DBAccess.h"
#include "Filer.h"
#include "LiteVexProvider.h"
#include "Streams.h"
#include "TempDir.h"

namespace vex {
namespace {

// Changes settings on a live dataset or its helpers and checks both the stored setting and its
// effect on rows, SQL text or open state. SetUp writes three rows through the sqlite3 command,
// then opens a connection object and a dataset on the same file, so the tests share one small
// known table. Refusals are compared by message through ErrorOf. Where a fixed text would tie a
// test to the engine's catalogue, the expected value is asked from sqlite3. Several tests depend
// on closing or unpreparing between steps, because some settings are refused while the dataset is
// open.
class DataSetOptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table t (id integer primary key, name text default 'none', amount real, code "
        "integer not null);"
        "create unique index t_name on t (name, amount);"
        "create unique index t_code on t (code);"
        "insert into t values (1, 'one', 1.5, 10), (2, 'two', 2.5, 20), (3, 'three', 3.5, 30);");
    connection = test::NewLiteConnection(dir.File("test.db"));
    ds = test::NewLiteDataSet(connection.get(), "select * from t");
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }
  // Turns the outcome into a text that can be compared: a call that does not throw gives "(no
  // error)", so a missing refusal fails with a readable mismatch. An exception not derived from
  // std::exception passes through.
  static std::string ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  // Members are destroyed in reverse order, so the dataset goes before its connection and the
  // directory object outlives both.
  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<test::TLiteTestDataSet> ds;
};

TEST_F(DataSetOptionsTest, ConditionsJoinAsOneWhereBlock) {
  TDAConditions& conditions = ds->Conditions();
  conditions.Add("low", "id > 1");
  conditions.Add("high", "amount < 3");
  conditions.Add("empty", "");
  // The condition with an empty value adds neither brackets nor an AND, although it still counts
  // as one of the three conditions below.
  EXPECT_EQ(conditions.WhereSQL(), "(id > 1)\rAND\r(amount < 3)");
  conditions.Enable();
  ds->Open();
  // Rows 2 and 3 have id > 1, and of their amounts 2.5 and 3.5 only the first is below 3.
  EXPECT_EQ(ds->RecordCount(), 1);
  // Disabling one re-applies with the other alone.
  conditions.Get("high")->Disable();
  EXPECT_TRUE(ds->Active());
  // With "high" off only id > 1 applies, which leaves rows 2 and 3.
  EXPECT_EQ(ds->RecordCount(), 2);
  // Add under an existing name replaces its value.
  conditions.Add("low", "id > 2");
  // The count stays at three because the name "low" was reused, and the open dataset follows the
  // new value at once: id > 2 leaves row 3.
  EXPECT_EQ(conditions.Count(), 3);
  EXPECT_EQ(ds->RecordCount(), 1);
  conditions.Disable();
  // Disabling the whole list takes the WHERE block out of the SQL text itself, so all three rows
  // return.
  EXPECT_EQ(ds->SQL().Text(), "select * from t\r\n");
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(ErrorOf([&] { conditions.Get("nope"); }), "Condition nope not found");
  // IndexOf reports an unmatched name with -1, where Get throws.
  EXPECT_EQ(conditions.IndexOf(""), -1);
}

TEST_F(DataSetOptionsTest, ConditionsTextReadsNameValueLines) {
  // A line is split at its first equals sign, so "a=id = 1" gives the value "id = 1" with its own
  // sign kept. The line without a sign is dropped, and the space after "b =" stays in the value.
  ds->Conditions().SetText("a=id = 1\r\nno equals sign\r\nb = name <> 'x'");
  ASSERT_EQ(ds->Conditions().Count(), 2);
  EXPECT_EQ(ds->Conditions()[0]->Name(), "a");
  EXPECT_EQ(ds->Conditions()[0]->Value(), "id = 1");
  EXPECT_EQ(ds->Conditions()[1]->Value(), " name <> 'x'");
}

TEST_F(DataSetOptionsTest, OptionsReachTheRecordSet) {
  ds->Prepare();
  // This pointer is kept through the first group, so each option has to reach a record set that
  // already exists.
  TCRRecordSet* rs = ds->IRecordSet();
  struct Case {
    const char* name;
    std::function<void(bool)> set;
    int prop;
  } cases[] = {
      {"SetFieldsReadOnly", [&](bool v) { ds->Options().SetSetFieldsReadOnly(v); },
       prSetFieldsReadOnly},
      {"FullRefresh", [&](bool v) { ds->Options().SetFullRefresh(v); }, prFullRefresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values are tried so that a property which merely starts out right cannot pass.
    for (bool value : {true, false}) {
      c.set(value);
      Variant read;
      rs->GetProp(c.prop, read);
      EXPECT_EQ(read.ToBoolean(), value);
    }
  }
  ds->UnPrepare();
  struct ClosedCase {
    const char* name;
    std::function<void(bool)> set;
    int prop;
  } closed[] = {
      {"FieldsOrigin", [&](bool v) { ds->Options().SetFieldsOrigin(v); }, prFieldsOrigin},
      {"DefaultValues", [&](bool v) { ds->Options().SetDefaultValues(v); }, prDefaultValues},
      {"InsertAllSetFields", [&](bool v) { ds->Options().SetInsertAllSetFields(v); },
       prInsertAllSetFields},
  };
  for (const ClosedCase& c : closed) {
    SCOPED_TRACE(c.name);
    c.set(true);
    Variant read;
    ds->IRecordSet()->GetProp(c.prop, read);
    EXPECT_TRUE(read.ToBoolean());
    ds->Open();
    // The options of this second group are refused once the dataset is open, unlike the first
    // group, which is changed on a prepared one.
    EXPECT_EQ(ErrorOf([&] { c.set(false); }), "Cannot perform this operation on an open dataset");
    ds->Close();
    // Switched off again after the close, so the next case does not run with this option still on.
    c.set(false);
  }
  ds->Options().SetQuoteNames(true);
  Variant quote;
  // Name quoting is read from the command, not from the record set as the options above are.
  ds->ICommand()->GetProp(prQuoteNames, quote);
  EXPECT_TRUE(quote.ToBoolean());
}

TEST_F(DataSetOptionsTest, LiveBlockRefusesIndexFieldNames) {
  const std::string text =
      "IndexFieldNames must be empty when LiveBlock is True in SmartFetch mode";
  // LiveBlock is not set before the first refusal, so the test relies on it being on by default.
  // The clash needs smart fetch, LiveBlock and index field names together, and each of the three
  // is tried as the last one to arrive.
  ds->SmartFetch().SetEnabled(true);
  EXPECT_EQ(ErrorOf([&] { ds->SetIndexFieldNames("id"); }), text);
  ds->SmartFetch().SetEnabled(false);
  ds->SetIndexFieldNames("id");
  EXPECT_EQ(ErrorOf([&] { ds->SmartFetch().SetEnabled(true); }), text);
  ds->SmartFetch().SetLiveBlock(false);
  ds->SmartFetch().SetEnabled(true);
  EXPECT_EQ(ErrorOf([&] { ds->SmartFetch().SetLiveBlock(true); }), text);
  // Smart fetch is still enabled from the steps above, and that alone makes Execute and Prepare
  // fail.
  EXPECT_EQ(ErrorOf([&] { ds->Execute(); }), "Execute cannot be called in the SmartFetch mode");
  EXPECT_EQ(ErrorOf([&] { ds->Prepare(); }), "Prepare cannot be called in the SmartFetch mode");
}

TEST_F(DataSetOptionsTest, EncryptedColumnReadsBackDecrypted) {
  auto encryptor = Construct<TCREncryptor>(nullptr);
  encryptor->SetPassword("secret");
  // A column of values encrypted beforehand.
  connection->ExecSQL("alter table t add column secret text");
  // The writer has no encryption settings of its own, so the encryptor is called by hand and its
  // result is bound as the parameter value.
  auto writer = test::NewLiteDataSet(connection.get(), "update t set secret = :v where id = :id");
  for (int id = 1; id <= 3; ++id) {
    const std::string plain = "value " + std::to_string(id);
    uint32_t length = static_cast<uint32_t>(plain.size());
    writer->ParamByName("v")->SetValue(encryptor->EncryptValue(plain.data(), dtAStr, length));
    writer->ParamByName("id")->SetAsInteger(id);
    writer->Execute();
  }
  ds->SQL().SetText("select id, secret from t order by id");
  ds->Encryption().SetEncryptor(encryptor.get());
  // Set before Open because the field list is refused on an open dataset. Only the named column is
  // treated as encrypted, and id is read as it is.
  ds->Encryption().SetFields("secret");
  ds->Open();
  for (int id = 1; id <= 3; ++id, ds->Next()) {
    EXPECT_EQ(ds->FieldByName("secret")->AsString(), "value " + std::to_string(id));
    EXPECT_TRUE(ds->Encryption().IsFieldEncrypted("secret"));
    EXPECT_FALSE(ds->Encryption().IsFieldEncrypted("id"));
  }
  EXPECT_EQ(ErrorOf([&] { ds->Encryption().SetFields("id"); }),
            "Cannot perform this operation on an open dataset");
  // A new encryptor closes the dataset.
  ds->Encryption().SetEncryptor(nullptr);
  EXPECT_FALSE(ds->Active());
}

TEST_F(DataSetOptionsTest, MapRuleClosesAndMapsTheNextOpen) {
  ds->SQL().SetText("select id, amount from t order by id");
  ds->Open();
  EXPECT_EQ(ds->FieldByName("amount")->DataType(), ftFloat);
  // The rule arrives while amount is open as a float. The dataset closes, and the next Open builds
  // the field as a string of size 20.
  ds->DataTypeMap().AddFieldNameRule("amount", ftString, 20, false, "");
  EXPECT_FALSE(ds->Active());
  ds->Open();
  EXPECT_EQ(ds->FieldByName("amount")->DataType(), ftString);
  EXPECT_EQ(ds->FieldByName("amount")->Size(), 20);
  // The storage serves the mapped value (the dataset's field access of
  // mapped values belongs to the dataset base).
  TFieldDesc* desc = ds->IRecordSet()->FieldByName("amount");
  Variant value;
  // The descriptor is looked up after the second Open, so it describes the mapped column. The
  // first row's amount 1.5 comes back as text.
  ds->IRecordSet()->GetMappedFieldAsVariant(desc, ds->ActiveBuffer(), value);
  EXPECT_EQ(VarToStr(value), "1.5");
}

TEST_F(DataSetOptionsTest, ServiceFillsOriginsAndCanModify) {
  ds->Options().SetFieldsOrigin(true);
  ds->Open();
  EXPECT_EQ(ds->FieldByName("name")->Origin(), "t.name");
  // The base service: modifiable with local updates only, never when
  // read-only. The test provider's service adds the writable fields.
  TDADataSetService* service = ds->DADataSetService();
  // The qualified name bypasses virtual dispatch, so the base rule is tested even though the
  // object is the provider's derived service.
  EXPECT_FALSE(service->TDADataSetService::CanModify());
  EXPECT_TRUE(ds->CanModify());
  ds->Close();
  ds->SetLocalUpdate(true);
  ds->Open();
  // The service pointer from the first open is used again here, so the test relies on the dataset
  // keeping one service across Close and Open.
  EXPECT_TRUE(service->TDADataSetService::CanModify());
  ds->Close();
  ds->SetReadOnlyProp(true);
  ds->Open();
  // Local updates are still on, which shows that read-only wins over them.
  EXPECT_FALSE(service->TDADataSetService::CanModify());
  EXPECT_FALSE(ds->CanModify());
}

// Table t has two unique indexes, one on name and amount and one on code. The key list must hold
// the columns of a single index, joined by semicolons, not a mixture of both.
TEST_F(DataSetOptionsTest, DBKeyListNamesTheFirstUniqueIndexOnly) {
  ds->Open();
  const std::string keys = ds->DADataSetService()->GetDBKeyList("t", "");
  // sqlite3's own catalogue: the first unique index and its columns.
  const std::string first =
      Sqlite("select name from pragma_index_list('t') where \"unique\" = 1 order by seq limit 1");
  const std::string columns = Sqlite(
      "select group_concat(name, ';') from (select name from "
      "pragma_index_info('" +
      first.substr(0, first.size() - 1) + "') order by seqno)");
  // The sqlite3 output ends with a line break, which is cut from the index name above and added to
  // the key list here.
  EXPECT_EQ(keys + "\n", columns);
}

TEST_F(DataSetOptionsTest, MetaDataListsTablesAndClosesOnChange) {
  auto meta = connection->CreateMetaData();
  EXPECT_NE(dynamic_cast<TVexMetaData*>(meta.get()), nullptr);
  meta->SetMetaDataKind("tables");
  meta->Open();
  std::string names;
  for (meta->First(); !meta->Eof(); meta->Next())
    names += meta->FieldByName("TABLE_NAME")->AsString() + "\n";
  EXPECT_EQ(names, Sqlite("select name from sqlite_master where type = 'table' order by name"));
  // Adding a restriction closes the open metadata, so rows read under the old restrictions do not
  // stay in use.
  meta->Restrictions().Add("table_name=t");
  EXPECT_FALSE(meta->Active());
  meta->SetMetaDataKind("indexcolumns");
  meta->Restrictions().Add("unique=1");
  meta->Open();
  EXPECT_GT(meta->RecordCount(), 0);
  // The metadata component outlives its connection here. It has to drop the pointer and close, or
  // it would keep referring to a destroyed object.
  connection.reset();
  EXPECT_EQ(meta->Connection(), nullptr);
  EXPECT_FALSE(meta->Active());
}

TEST_F(DataSetOptionsTest, StreamsParamsMacrosAndConditions) {
  ds->SQL().SetText("select * from &tab where id > :low");
  ds->MacroByName("tab")->SetValue("t");
  ds->ParamByName("low")->SetAsInteger(1);
  ds->Conditions().Add("c", "amount < 3", true);
  ds->SetName("Query1");
  TMemoryStream form;
  WriteComponent(form, ds.get());
  // Writing leaves the position at the end, so the stream is rewound before it is read.
  form.Seek(0, soBeginning);

  // A stream gives the SQL text before these properties.
  auto copy = test::NewLiteDataSet(connection.get(), ds->SQL().Text());
  copy->SetName("Query1");
  ReadComponent(form, *copy);
  // The parameter exists in the copy because its SQL text names it; the value 1 has to come from
  // the stream.
  ASSERT_EQ(copy->ParamCount(), 1);
  EXPECT_EQ(copy->ParamByName("low")->AsInteger(), 1);
  EXPECT_EQ(copy->MacroByName("tab")->Value(), "t");
  ASSERT_EQ(copy->Conditions().Count(), 1);
  EXPECT_EQ(copy->Conditions()[0]->Value(), "amount < 3");
}

}  // namespace
}  // namespace vex
