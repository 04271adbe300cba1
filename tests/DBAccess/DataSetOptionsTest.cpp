// Conditions, options, smart-fetch options, encryption settings, data type
// map rules, the dataset service and the metadata component over the
// engine provider.
#include <gtest/gtest.h>

#include "CREncryption.h"
#include "DBAccess.h"
#include "FakeProvider.h"
#include "Filer.h"
#include "LiteVexProvider.h"
#include "MemUtils.h"
#include "Streams.h"
#include "TempDir.h"

namespace vex {
namespace {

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
  static std::string ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<test::TLiteTestDataSet> ds;
};

TEST_F(DataSetOptionsTest, ConditionsJoinAsOneWhereBlock) {
  TDAConditions& conditions = ds->Conditions();
  conditions.Add("low", "id > 1");
  conditions.Add("high", "amount < 3");
  conditions.Add("empty", "");
  EXPECT_EQ(conditions.WhereSQL(), "(id > 1)\rAND\r(amount < 3)");
  conditions.Enable();
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 1);
  // Disabling one re-applies with the other alone.
  conditions.Get("high")->Disable();
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->RecordCount(), 2);
  // Add under an existing name replaces its value.
  conditions.Add("low", "id > 2");
  EXPECT_EQ(conditions.Count(), 3);
  EXPECT_EQ(ds->RecordCount(), 1);
  conditions.Disable();
  EXPECT_EQ(ds->SQL().Text(), "select * from t\r\n");
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(ErrorOf([&] { conditions.Get("nope"); }), "Condition nope not found");
  EXPECT_EQ(conditions.IndexOf(""), -1);
}

TEST_F(DataSetOptionsTest, ConditionsTextReadsNameValueLines) {
  ds->Conditions().SetText("a=id = 1\r\nno equals sign\r\nb = name <> 'x'");
  ASSERT_EQ(ds->Conditions().Count(), 2);
  EXPECT_EQ(ds->Conditions()[0]->Name(), "a");
  EXPECT_EQ(ds->Conditions()[0]->Value(), "id = 1");
  EXPECT_EQ(ds->Conditions()[1]->Value(), " name <> 'x'");
}

TEST_F(DataSetOptionsTest, OptionsReachTheRecordSet) {
  ds->Prepare();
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
    EXPECT_EQ(ErrorOf([&] { c.set(false); }), "Cannot perform this operation on an open dataset");
    ds->Close();
    c.set(false);
  }
  ds->Options().SetQuoteNames(true);
  Variant quote;
  ds->ICommand()->GetProp(prQuoteNames, quote);
  EXPECT_TRUE(quote.ToBoolean());
}

// A record set and command that log every property set on them.
struct TPropLog {
  std::vector<std::pair<int, Variant>> Sets;
  // The last value set for the code; Clear when none.
  Variant Last(int prop) const {
    for (auto it = Sets.rbegin(); it != Sets.rend(); ++it)
      if (it->first == prop) return it->second;
    return Variant();
  }
};

class TLoggingCommand : public test::TFakeCommand {
  VEX_CLASS(TLoggingCommand, test::TFakeCommand)

 public:
  bool SetProp(int prop, const Variant& value) override {
    Log.Sets.emplace_back(prop, value);
    return TFakeCommand::SetProp(prop, value);
  }
  TPropLog Log;
};

class TLoggingRecordSet : public test::TFakeRecordSet {
  VEX_CLASS(TLoggingRecordSet, test::TFakeRecordSet)

 public:
  std::unique_ptr<TCRCommand> CreateCommand() override {
    return std::make_unique<TLoggingCommand>();
  }
  bool SetProp(int prop, const Variant& value) override {
    Log.Sets.emplace_back(prop, value);
    return TFakeRecordSet::SetProp(prop, value);
  }
  TLoggingCommand& LogCommand() { return static_cast<TLoggingCommand&>(*GetCommand()); }
  TPropLog Log;
};

// Binding a record set pushes every setting; each option then reaches the
// record set or the command under its code.
TEST(DataSetProps, OptionsReachTheRecordSetAndCommandByCode) {
  auto ds = Construct<TCustomDADataSet>(nullptr);
  ds->SetFetchRows(7);
  ds->SetKeyFieldsProp("id");
  ds->Options().SetCompressBlobMode(cbClient);
  auto owned = std::make_unique<TLoggingRecordSet>();
  TLoggingRecordSet* rs = owned.get();
  ds->SetData(std::move(owned));
  struct Bound {
    int prop;
    bool command;
    Variant value;
  } bound[] = {
      {prUniDirectional, false, Variant(false)},
      {prFetchRows, false, Variant(7)},
      {prFetchAll, false, Variant(false)},
      {prReadOnly, false, Variant(false)},
      {prRoAfterUpdate, false, Variant(false)},
      {prLongStrings, false, Variant(true)},
      {prFlatBuffers, false, Variant(false)},
      {prCompressBlobMode, false, Variant(1)},
      {prDefaultValues, false, Variant(false)},
      {prFieldsOrigin, false, Variant(false)},
      {prFullRefresh, false, Variant(false)},
      {prSetFieldsReadOnly, false, Variant(true)},
      {prExtendedFieldsInfo, false, Variant(false)},
      {prInsertAllSetFields, false, Variant(false)},
      {prLiveBlockOnSmartFetch, false, Variant(true)},
      {prQuoteNames, true, Variant(false)},
      {prEnableBCD, true, Variant(false)},
      {prEnableFMTBCD, true, Variant(false)},
      {prAutoCommit, true, Variant(true)},
  };
  for (const Bound& b : bound) {
    SCOPED_TRACE(b.prop);
    const Variant got = (b.command ? rs->LogCommand().Log : rs->Log).Last(b.prop);
    ASSERT_FALSE(got.IsClear());
    EXPECT_TRUE(VariantsEqual(got, b.value)) << VarToStr(got);
  }
  EXPECT_EQ(PropToString(rs->Log.Last(prKeyFields)), "id");

  TDADataSetOptions& o = ds->Options();
  struct Case {
    const char* name;
    std::function<void(bool)> set;
    bool command;
    int prop;
  } cases[] = {
      {"SetFieldsReadOnly", [&](bool v) { o.SetSetFieldsReadOnly(v); }, false, prSetFieldsReadOnly},
      {"LongStrings", [&](bool v) { o.SetLongStrings(v); }, false, prLongStrings},
      {"FlatBuffers", [&](bool v) { o.SetFlatBuffers(v); }, false, prFlatBuffers},
      {"FullRefresh", [&](bool v) { o.SetFullRefresh(v); }, false, prFullRefresh},
      {"FieldsOrigin", [&](bool v) { o.SetFieldsOrigin(v); }, false, prFieldsOrigin},
      {"DefaultValues", [&](bool v) { o.SetDefaultValues(v); }, false, prDefaultValues},
      {"ExtendedFieldsInfo", [&](bool v) { o.SetExtendedFieldsInfo(v); }, false,
       prExtendedFieldsInfo},
      {"InsertAllSetFields", [&](bool v) { o.SetInsertAllSetFields(v); }, false,
       prInsertAllSetFields},
      {"QuoteNames", [&](bool v) { o.SetQuoteNames(v); }, true, prQuoteNames},
      {"EnableBCD", [&](bool v) { o.SetEnableBCD(v); }, true, prEnableBCD},
      {"EnableFMTBCD", [&](bool v) { o.SetEnableFMTBCD(v); }, true, prEnableFMTBCD},
      {"UniDirectional", [&](bool v) { ds->SetUniDirectional(v); }, false, prUniDirectional},
      {"ReadOnly", [&](bool v) { ds->SetReadOnlyProp(v); }, false, prReadOnly},
      {"AutoCommit", [&](bool v) { ds->SetAutoCommit(v); }, true, prAutoCommit},
      {"NonBlocking", [&](bool v) { ds->SetNonBlockingProp(v); }, true, prNonBlocking},
      {"LiveBlock", [&](bool v) { ds->SmartFetch().SetLiveBlock(v); }, false,
       prLiveBlockOnSmartFetch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPropLog& log = c.command ? rs->LogCommand().Log : rs->Log;
    for (bool value : {true, false}) {
      log.Sets.clear();
      c.set(!value);
      c.set(value);
      const Variant got = log.Last(c.prop);
      ASSERT_FALSE(got.IsClear());
      EXPECT_EQ(got.ToBoolean(), value);
    }
  }
  rs->Log.Sets.clear();
  o.SetCompressBlobMode(cbClientServer);
  EXPECT_EQ(rs->Log.Last(prCompressBlobMode).ToInt32(), int{cbClientServer});
  ds->Encryption().SetFields("a;b");
  EXPECT_EQ(PropToString(rs->Log.Last(prEncryptedFields)), "a;b");
  ds->SmartFetch().SetPrefetchedFields("p");
  EXPECT_EQ(PropToString(rs->Log.Last(prPrefetchedFields)), "p");
  ds->SetUpdatingTableProp("t");
  EXPECT_EQ(PropToString(rs->Log.Last(prUpdatingTable)), "t");
  ds->SetRefreshOptionsProp(roAfterUpdate);
  EXPECT_TRUE(rs->Log.Last(prRoAfterUpdate).ToBoolean());
}

TEST_F(DataSetOptionsTest, LiveBlockRefusesIndexFieldNames) {
  const std::string text =
      "IndexFieldNames must be empty when LiveBlock is True in SmartFetch mode";
  ds->SmartFetch().SetEnabled(true);
  EXPECT_EQ(ErrorOf([&] { ds->SetIndexFieldNames("id"); }), text);
  ds->SmartFetch().SetEnabled(false);
  ds->SetIndexFieldNames("id");
  EXPECT_EQ(ErrorOf([&] { ds->SmartFetch().SetEnabled(true); }), text);
  ds->SmartFetch().SetLiveBlock(false);
  ds->SmartFetch().SetEnabled(true);
  EXPECT_EQ(ErrorOf([&] { ds->SmartFetch().SetLiveBlock(true); }), text);
  EXPECT_EQ(ErrorOf([&] { ds->Execute(); }), "Execute cannot be called in the SmartFetch mode");
  EXPECT_EQ(ErrorOf([&] { ds->Prepare(); }), "Prepare cannot be called in the SmartFetch mode");
}

TEST_F(DataSetOptionsTest, EncryptedColumnReadsBackDecrypted) {
  auto encryptor = Construct<TCREncryptor>(nullptr);
  encryptor->SetPassword("secret");
  // A column of values encrypted beforehand.
  connection->ExecSQL("alter table t add column secret text");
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

// Every row is edited and posted with its own values (here into the
// storage: local updates), inside the update transaction; the position and
// UpdateAllFields come back.
TEST_F(DataSetOptionsTest, EncryptDataSetRewritesEveryRow) {
  auto encryptor = Construct<TCREncryptor>(nullptr);
  encryptor->SetPassword("secret");
  Sqlite(
      "create table e (id integer primary key, name varchar(20));"
      "insert into e values (1, 'one'), (2, 'two'), (3, NULL);");
  ds->SQL().SetText("select id, name from e order by id");
  ds->SetLocalUpdate(true);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;
  } cases[] = {
      {"closed", [] {}, "Cannot perform this operation on a closed dataset"},
      {"no encryptor", [&] { ds->Open(); }, "Encryptor is not defined"},
      {"no fields",
       [&] {
         ds->Encryption().SetEncryptor(encryptor.get());
         ds->Open();
       },
       "Fields for encryption are not defined"},
      {"editing",
       [&] {
         ds->Close();
         ds->Encryption().SetFields("name");
         ds->Open();
         ds->Edit();
         ds->FieldByName("name")->SetAsString("edited");
       },
       "DataSet must be in the dsBrowse state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(ErrorOf([&] { ds->Encryption().EncryptDataSet(); }), c.error);
  }
  // The edit was left as it was.
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "edited");
  ds->Cancel();

  int posts = 0;
  ds->SetAfterPost([&](TDataSet*) { ++posts; });
  ds->Next();
  ds->Encryption().EncryptDataSet();
  EXPECT_EQ(posts, 3);
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 2);
  EXPECT_FALSE(ds->Options().UpdateAllFields());
  EXPECT_FALSE(connection->InTransaction());
  std::string names;
  for (ds->First(); !ds->Eof(); ds->Next()) names += ds->FieldByName("name")->AsString() + "\n";
  EXPECT_EQ(names, Sqlite("select name from e order by id"));
}

TEST_F(DataSetOptionsTest, MapRuleClosesAndMapsTheNextOpen) {
  ds->SQL().SetText("select id, amount from t order by id");
  ds->Open();
  EXPECT_EQ(ds->FieldByName("amount")->DataType(), ftFloat);
  ds->DataTypeMap().AddFieldNameRule("amount", ftString, 20, false, "");
  EXPECT_FALSE(ds->Active());
  ds->Open();
  EXPECT_EQ(ds->FieldByName("amount")->DataType(), ftString);
  EXPECT_EQ(ds->FieldByName("amount")->Size(), 20);
  // The storage serves the mapped value (the dataset's field access of
  // mapped values belongs to the dataset base).
  TFieldDesc* desc = ds->IRecordSet()->FieldByName("amount");
  Variant value;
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
  EXPECT_FALSE(service->TDADataSetService::CanModify());
  EXPECT_TRUE(ds->CanModify());
  ds->Close();
  ds->SetLocalUpdate(true);
  ds->Open();
  EXPECT_TRUE(service->TDADataSetService::CanModify());
  ds->Close();
  ds->SetReadOnlyProp(true);
  ds->Open();
  EXPECT_FALSE(service->TDADataSetService::CanModify());
  EXPECT_FALSE(ds->CanModify());
}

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
  meta->Restrictions().Add("table_name=t");
  EXPECT_FALSE(meta->Active());
  meta->SetMetaDataKind("indexcolumns");
  meta->Restrictions().Add("unique=1");
  meta->Open();
  EXPECT_GT(meta->RecordCount(), 0);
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
  form.Seek(0, soBeginning);

  // A stream gives the SQL text before these properties.
  auto copy = test::NewLiteDataSet(connection.get(), ds->SQL().Text());
  copy->SetName("Query1");
  ReadComponent(form, *copy);
  ASSERT_EQ(copy->ParamCount(), 1);
  EXPECT_EQ(copy->ParamByName("low")->AsInteger(), 1);
  EXPECT_EQ(copy->MacroByName("tab")->Value(), "t");
  ASSERT_EQ(copy->Conditions().Count(), 1);
  EXPECT_EQ(copy->Conditions()[0]->Value(), "amount < 3");
}

}  // namespace
}  // namespace vex
