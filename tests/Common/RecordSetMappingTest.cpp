// Values shown through map rules, encrypted fields, and the key fields,
// updating table and field origin of a provider record set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CRAccess_RecordSet.h"
#include "CREncryption.h"
#include "Exceptions.h"
#include "FakeProvider.h"
#include "RecordSetSupport.h"

namespace vex {
namespace {

using test::TColumnSpec;
using test::TRow;
using test::TTestRecordSet;

// A record buffer of the current record, freed at the end of the scope.
class TCurrent {
 public:
  // Keeps a reference, so the record set must outlive this object; the buffer it allocates is
  // owned here.
  explicit TCurrent(TTestRecordSet& rs) : FRs(rs) { rs.AllocRecBuf(FBuf); }
  ~TCurrent() { TData::FreeRecBuf(FBuf); }
  // Copying is ruled out because two owners would free the same buffer twice.
  TCurrent(const TCurrent&) = delete;
  TCurrent& operator=(const TCurrent&) = delete;
  // Reads the next record into the same buffer, replacing the values of the one before. A false
  // result means the end was reached and there is no new record to look at.
  bool Next() {
    FRs.GetNextRecord(FBuf);
    return !FRs.Eof();
  }
  void* Get() const { return FBuf; }

 private:
  TTestRecordSet& FRs;
  void* FBuf = nullptr;
};

using test::ErrorText;

// ---------------------------------------------------------------------------
// Map rules

TEST(RecordSetMapping, IntegerShownAsTextReadsAndWritesThroughTheConverter) {
  TTestRecordSet rs({{"n", dtInt32, 0}, {"s", dtAStr, 10}},
                    {{Variant(123), Variant(AnsiString("x"))}});
  // The rule asks for n to be shown as text. It is added before Open, after which the field
  // already has its converter.
  rs.DataTypeMap().AddRule("n", 0, -1, -1, -1, -1, dtAStr, -1, -1, false, "");
  rs.Open();
  TCRFieldDesc* n = rs.F("n");
  ASSERT_NE(n->OnDemandConverter(), nullptr);
  EXPECT_EQ(n->GetMappedDataType(), dtAStr);
  EXPECT_EQ(n->MapLength(), 20);  // no rule length, no length function
  EXPECT_EQ(rs.F("s")->OnDemandConverter(), nullptr);

  TCurrent rec(rs);
  ASSERT_TRUE(rec.Next());
  char text[32] = {};
  // Starts as true so that the check below proves GetField has set it.
  bool blank = true;
  // The flag before blank selects the view: true gives the shown type, here text, and false the
  // stored int32. The caller's buffer must fit the view asked for.
  rs.GetField(n, rec.Get(), text, true, blank);
  EXPECT_FALSE(blank);
  EXPECT_STREQ(text, "123");
  int32_t stored = 0;
  rs.GetField(n, rec.Get(), &stored, false, blank);
  EXPECT_EQ(stored, 123);

  // Writing with the flag set runs the conversion backwards: the text "-4567" becomes the stored
  // number, which the unmapped read then confirms.
  rs.PutField(n, rec.Get(), "-4567", true);
  rs.GetField(n, rec.Get(), &stored, false, blank);
  EXPECT_EQ(stored, -4567);

  // The mapped buffer is a new one in the shown type.
  void* buffer = nullptr;
  Word type = 0;
  int length = 0;
  // native starts as the opposite of what is expected, so the check shows that the call has set
  // it.
  bool hasParent = true, isFixed = true, native = true;
  rs.GetMappedFieldBuf(rec.Get(), n, buffer, type, length, blank, hasParent, isFixed, native);
  ASSERT_NE(buffer, nullptr);
  EXPECT_FALSE(native);
  EXPECT_EQ(type, dtAStr);
  EXPECT_EQ(length, 20);
  EXPECT_STREQ(static_cast<char*>(buffer), "-4567");
  // The mapped buffer is passed to the caller, who has to free it.
  Marshal::FreeHGlobal(buffer);
}

TEST(RecordSetMapping, AFailedConversionNamesTheFieldAndTheValue) {
  const std::vector<TRow> rows = {{Variant(AnsiString("12")), Variant(AnsiString("abc"))}};
  // The slot of b takes three characters: "abc" fits, while the six digits of 123456 written
  // further down do not.
  TTestRecordSet rs({{"a", dtAStr, 10}, {"b", dtAStr, 3}}, rows);
  rs.DataTypeMap().AddRule("b", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, "");
  rs.DataTypeMap().AddRule("a", 0, -1, -1, -1, -1, dtInt32, -1, -1, true, "");
  rs.Open();
  TCurrent rec(rs);
  ASSERT_TRUE(rec.Next());
  int32_t value = 0;
  bool blank = false;
  try {
    rs.GetField(rs.F("b"), rec.Get(), &value, true, blank);
    FAIL() << "no error";
  } catch (const EDataMappingError& e) {
    // The message has the field name on its first line and the reason with the offending value on
    // the second.
    EXPECT_EQ(e.Message(), "Field: b\r\nabc is an invalid integer value");
  }
  // The failure on b leaves the record usable: the other mapped field still converts "12" to 12.
  rs.GetField(rs.F("a"), rec.Get(), &value, true, blank);
  EXPECT_EQ(value, 12);
  // A value the string slot cannot take on the way back names the value given.
  const int32_t big = 123456;
  const std::string message = ErrorText([&] { rs.PutField(rs.F("b"), rec.Get(), &big, true); });
  // Searching backwards from position 0 can match at the start alone, so this tests the prefix.
  // The rest of the message is checked just for the value.
  EXPECT_EQ(message.rfind("Field: b\r\n", 0), 0u) << message;
  EXPECT_NE(message.find("123456"), std::string::npos) << message;
  Variant stored;
  rs.GetFieldAsVariant(rs.F("b"), rec.Get(), stored);
  EXPECT_EQ(stored.ToAnsiString(), "abc");  // nothing written
}

TEST(RecordSetMapping, TheRecordSetsRulesComeBeforeTheConnections) {
  test::TFakeConnection connection;
  // The connection has rules for both fields and the record set one for n. So n shows which rule
  // wins, and m that the connection's rule still applies where the record set has none.
  connection.DataTypeMap()->AddRule("n", 0, -1, -1, -1, -1, dtFloat, -1, -1, false, "");
  connection.DataTypeMap()->AddRule("m", 0, -1, -1, -1, -1, dtAStr, 8, -1, false, "");
  TTestRecordSet rs({{"n", dtInt32, 0}, {"m", dtInt32, 0}}, {{Variant(7), Variant(8)}});
  rs.SetConnection(&connection);
  rs.DataTypeMap().AddRule("n", 0, -1, -1, -1, -1, dtInt64, -1, -1, false, "");
  rs.Open();
  EXPECT_EQ(rs.F("n")->GetMappedDataType(), dtInt64);
  EXPECT_EQ(rs.F("m")->GetMappedDataType(), dtAStr);
  EXPECT_EQ(rs.F("m")->MapLength(), 8);  // the rule's own length
  TCurrent rec(rs);
  ASSERT_TRUE(rec.Next());
  // The buffer must have the width of the mapped type, 8 bytes for dtInt64, although the stored
  // value is an int32.
  int64_t wide = 0;
  bool blank = true;
  rs.GetField(rs.F("n"), rec.Get(), &wide, true, blank);
  EXPECT_EQ(wide, 7);
}

TEST(RecordSetMapping, ARuleMatchingTheColumnChangesNothing) {
  // The rule for s repeats both type and length of its column, the rule for t the type without a
  // length. Neither leaves anything to convert.
  TTestRecordSet rs({{"s", dtAStr, 10}, {"t", dtAStr, 10}}, {});
  rs.DataTypeMap().AddRule("s", 0, -1, -1, -1, -1, dtAStr, 10, -1, false, "");
  rs.DataTypeMap().AddRule("t", 0, -1, -1, -1, -1, dtAStr, -1, -1, false, "");
  rs.Open();
  for (const char* name : {"s", "t"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rs.F(name)->MapRule(), nullptr);
    EXPECT_EQ(rs.F(name)->OnDemandConverter(), nullptr);
    // A non-null start value makes the later check meaningful: the call itself must have set the
    // pointer to null. It is not dereferenced here.
    TCRMapRule* rule = reinterpret_cast<TCRMapRule*>(1);
    EXPECT_EQ(rs.GetMapOnDemandConverter(rs.F(name), rule), nullptr);
    EXPECT_EQ(rule, nullptr);
  }
  // Switched off, the rules are not looked at.
  TTestRecordSet off({{"n", dtInt32, 0}}, {});
  off.DataTypeMap().AddRule("n", 0, -1, -1, -1, -1, dtAStr, -1, -1, false, "");
  // The rule would turn n into text, so a missing converter shows that the switch took effect
  // before Open.
  off.DataTypeMap().SetEnabled(false);
  off.Open();
  EXPECT_EQ(off.F("n")->OnDemandConverter(), nullptr);
}

TEST(RecordSetFields, ActualNameQuotedFollowsTheRules) {
  TTestRecordSet rs({{"plain", dtInt32, 0}, {"a\"b c", dtInt32, 0}}, {});
  rs.Open();
  const TSQLInfo& info = *rs.GetCommand()->SQLInfo();
  // A plain name is quoted on request, by the second argument. A name with a space or a quote is
  // quoted regardless, with the inner quote doubled: a"b c becomes "a""b c".
  EXPECT_EQ(rs.F("plain")->ActualNameQuoted(info, false), "plain");
  EXPECT_EQ(rs.F("plain")->ActualNameQuoted(info, true), "\"plain\"");
  EXPECT_EQ(rs.F("a\"b c")->ActualNameQuoted(info, false), "\"a\"\"b c\"");
  // The copy of a descriptor keeps the database view and the mapping.
  TCRFieldDesc copy(&rs.DataClass());
  // Both values are set after the copy was created, so the copy can have them from Assign alone.
  rs.F("plain")->SetDBType(601);
  rs.F("plain")->SetMapLength(12);
  copy.Assign(*rs.F("plain"));
  EXPECT_EQ(copy.Name(), "plain");
  EXPECT_EQ(copy.DBType(), 601);
  EXPECT_EQ(copy.MapLength(), 12);
}

// ---------------------------------------------------------------------------
// Encrypted fields

class RecordSetEncryption : public ::testing::Test {
 protected:
  // Runs before each test of the fixture on a new encryptor. The same object encrypts the test
  // data and decrypts it in the record set, so the password matches.
  void SetUp() override { FEncryptor.SetPassword("field key"); }

  // For dtAStr the encrypted value comes back as text, so it can be stored in an ordinary string
  // column.
  std::string EncryptedHex(const std::string& plain) {
    uint32_t length = static_cast<uint32_t>(plain.size());
    return FEncryptor.EncryptValue(plain.data(), dtAStr, length).ToAnsiString();
  }

  TCREncryptor FEncryptor{nullptr};
};

TEST_F(RecordSetEncryption, FetchedValuesAreDecryptedAndMarked) {
  std::string tampered = EncryptedHex("lost");
  // The last character is always replaced by a different one: '0' by '1', any other by '0'. The
  // length stays the same.
  tampered.back() = tampered.back() == '0' ? '1' : '0';  // the hash no longer matches
  // With this action a value that fails the hash check is expected as null in the fourth row,
  // instead of ending the fetch with an error.
  FEncryptor.SetInvalidHashAction(ihSkipData);
  const std::vector<TRow> rows = {{Variant(1), Variant(AnsiString(EncryptedHex("secret")))},
                                  {Variant(2), Variant(AnsiString("plain"))},
                                  {Variant(3), Variant::Null()},
                                  {Variant(4), Variant(AnsiString(tampered))}};
  TTestRecordSet rs({{"id", dtInt32, 0}, {"code", dtAStr, 200}}, rows);
  rs.SetEncryptor(&FEncryptor);
  // The list entry is quoted and in upper case, yet it finds the field code: the names are matched
  // without regard to case.
  rs.SetProp(prEncryptedFields, Variant(AnsiString("\"CODE\"")));
  rs.Open();
  TCRFieldDesc* code = rs.F("code");
  // The state follows the encrypted fields, not the columns: code is the second column but the
  // first encrypted field. A field that is not encrypted has -1.
  EXPECT_EQ(code->EncryptState(), 0x001);
  ASSERT_TRUE(static_cast<bool>(code->Encryptor()));
  // The encryption state lies behind the field data: 4 bytes for id, 201 for 200 characters with
  // their terminator, and 2 more bytes.
  EXPECT_EQ(rs.EncryptStateOffset(), 4 + 201 + 2);

  struct TExpected {
    bool Null;
    std::string Text;
    bool Encrypted;
  };
  // One entry for each row: decrypted and marked, plain text passed through unmarked, a null, and
  // the tampered value shown as null.
  const TExpected expected[] = {
      {false, "secret", true}, {false, "plain", false}, {true, "", false}, {true, "", false}};
  TCurrent rec(rs);
  for (const TExpected& e : expected) {
    SCOPED_TRACE(e.Text);
    ASSERT_TRUE(rec.Next());
    EXPECT_EQ(rs.GetNull(code, rec.Get()), e.Null);
    EXPECT_EQ(rs.GetEncrypted(code, rec.Get()), e.Encrypted);
    if (!e.Null) {
      Variant v;
      rs.GetFieldAsVariant(code, rec.Get(), v);
      EXPECT_EQ(v.ToAnsiString(), e.Text);
    }
  }
  // A value written by the user is to be encrypted again.
  rs.SetNull(code, rec.Get(), false);
  // The buffer still holds the fourth row, which was null and unmarked, so the mark can come from
  // SetNull alone. Setting the field to null takes it away again.
  EXPECT_TRUE(rs.GetEncrypted(code, rec.Get()));
  rs.SetNull(code, rec.Get(), true);
  EXPECT_FALSE(rs.GetEncrypted(code, rec.Get()));
}

TEST_F(RecordSetEncryption, WideTextIsDecryptedToItsOwnLength) {
  const std::u16string plain = u"ключ 1";
  // The length is in bytes: six UTF-16 units make 12.
  uint32_t length = static_cast<uint32_t>(2 * plain.size());
  const Variant encrypted = FEncryptor.EncryptValue(plain.data(), dtWStr, length);
  // The same encrypted value goes into a column with a fixed slot and into one of the extended
  // type, since the two keep their text differently. The slot of 200 has to hold the encrypted
  // form, not just the six characters.
  TTestRecordSet rs({{"w", dtWStr, 200}, {"x", dtExtWStr, 0}}, {{encrypted, encrypted}});
  rs.SetEncryptor(&FEncryptor);
  rs.SetProp(prEncryptedFields, Variant(AnsiString("w;x")));
  rs.Open();
  TCurrent rec(rs);
  ASSERT_TRUE(rec.Next());
  for (const char* name : {"w", "x"}) {
    SCOPED_TRACE(name);
    Variant v;
    rs.GetFieldAsVariant(rs.F(name), rec.Get(), v);
    // The whole strings are compared, so anything left of the longer encrypted value behind the
    // text would fail here.
    EXPECT_TRUE(v.ToUnicodeString() == plain);
    EXPECT_TRUE(rs.GetEncrypted(rs.F(name), rec.Get()));
  }
}

TEST_F(RecordSetEncryption, OnlyTextBinaryAndBlobTypesCanBeEncrypted) {
  TTestRecordSet rs({{"id", dtInt32, 0}, {"code", dtAStr, 20}}, {});
  rs.SetEncryptor(&FEncryptor);
  rs.SetProp(prEncryptedFields, Variant(AnsiString("code;id")));
  // The check is part of Open, and one unsuitable field makes it fail even though code is
  // acceptable. The message ends with the type number of id.
  EXPECT_EQ(ErrorText([&] { rs.Open(); }), "Data type cannot be encrypted: 9");

  // Variable-length binary types are accepted while the fixed dtBytes is refused, as are numbers
  // and dates.
  for (Word type : {dtAStr, dtExtAStr, dtWStr, dtExtWStr, dtVarBytes, dtExtVarBytes, dtBlob, dtMemo,
                    dtWideMemo})
    EXPECT_TRUE(rs.IsEncryptableDataType(type)) << type;
  for (Word type : {dtInt32, dtBytes, dtFloat, dtDateTime, dtGuid, dtVariant})
    EXPECT_FALSE(rs.IsEncryptableDataType(type)) << type;

  // Without an encryptor the list is not looked at.
  TTestRecordSet none({{"id", dtInt32, 0}}, {});
  none.SetProp(prEncryptedFields, Variant(AnsiString("id")));
  EXPECT_NO_THROW(none.Open());
  EXPECT_EQ(none.F("id")->EncryptState(), -1);
}

TEST_F(RecordSetEncryption, VariableBytesAndMemosAreDecryptedInPlace) {
  // The space after \x02 is needed: a hex escape takes in all hex digits that follow it. The value
  // has 14 bytes, two of them unprintable.
  const std::string plain = "binary\x01\x02 value";
  uint32_t length = static_cast<uint32_t>(plain.size());
  const Variant bytes = FEncryptor.EncryptValue(plain.data(), dtBytes, length);
  const std::string memoText = "a memo, long enough to span a few cipher blocks";
  length = static_cast<uint32_t>(memoText.size());
  // The encrypted memo comes back as raw bytes. It is wrapped into a string with its explicit
  // count, so a zero byte inside cannot cut it short.
  const Variant memoBytes = FEncryptor.EncryptValue(memoText.data(), dtMemo, length);
  const Variant memo(
      AnsiString(static_cast<const char*>(memoBytes.Data()), memoBytes.ElementCount()));
  TTestRecordSet rs({{"b", dtVarBytes, 200}, {"m", dtMemo, 0}}, {{bytes, memo}});
  rs.SetEncryptor(&FEncryptor);
  rs.SetProp(prEncryptedFields, Variant(AnsiString("b,m")));
  rs.Open();
  TCurrent rec(rs);
  ASSERT_TRUE(rec.Next());
  EXPECT_EQ(rs.F("m")->EncryptState(), 0x002);
  // Must hold the two-byte count and up to 200 bytes of data.
  char buffer[210] = {};
  bool blank = true;
  rs.GetField(rs.F("b"), rec.Get(), buffer, false, blank);
  // The slot starts with a 16-bit count and the data follows at offset 2. The cast keeps counts
  // above 32767 from turning negative. After decryption the count has to be 14, the plain length.
  const auto count = static_cast<uint16_t>(Marshal::ReadInt16(buffer));
  EXPECT_EQ(std::string(buffer + 2, count), plain);
  EXPECT_TRUE(rs.GetEncrypted(rs.F("b"), rec.Get()));
  // The memo's content is reached through its blob object, which must already hold the decrypted
  // text.
  TBlob* blob = rs.GetBlob(rs.F("m"), rec.Get());
  EXPECT_EQ(blob->AsAnsiString(), memoText);
  EXPECT_TRUE(rs.GetEncrypted(rs.F("m"), rec.Get()));
}

// ---------------------------------------------------------------------------
// Key fields, updating table and field origin

class RecordSetKeys : public ::testing::Test {
 protected:
  // Fields of "SELECT a.id, a.name, b.x, a.id + 1 AS nx FROM ta a JOIN tb b ...".
  void Open(TTestRecordSet& rs, const std::string& sql) {
    rs.ExtInternal = false;
    rs.SetSQL(sql);
    // Stands in for the provider's key lookup: it notes each request as "table/index" and answers
    // with a fixed list. The capture of this ties the callback to the lifetime of the fixture.
    rs.GetDBKeyList = [this](const std::string& table, const std::string& index,
                             std::string& keys) {
      KeyListRequests.push_back(table + "/" + index);
      // "ID" differs in case from the field id and still has to find it; "missing" matches no
      // field.
      keys = "ID; missing";
    };
    rs.Open();
  }
  static std::vector<std::string> Names(const TFieldDescArray& fields) {
    std::vector<std::string> names;
    for (TCRFieldDesc* f : fields) names.push_back(f->Name());
    return names;
  }

  std::vector<std::string> KeyListRequests;
};

const char* const kJoinSql =
    "SELECT a.id, a.name, b.x, a.id + 1 AS nx FROM ta a JOIN tb b ON a.id = b.id";

// The columns as the provider would describe the join's result, in the order of its select list.
// The parameter makes id an auto-increment column.
std::vector<TColumnSpec> JoinColumns(bool autoIncrement = false) {
  return {{"id", dtInt32, 0, 0, autoIncrement},
          {"name", dtAStr, 10},
          {"x", dtInt32, 0},
          {"nx", dtInt32, 0}};
}

TEST_F(RecordSetKeys, FirstTableUpdatesByDefaultAndAnAliasNamesAnother) {
  TTestRecordSet rs(JoinColumns(), {});
  Open(rs, kJoinSql);
  TFieldDescArray fields;
  rs.GetDataFieldDescs(fields);
  // The data fields are those of the updating table. Here x belongs to tb and nx to no table, so
  // both are left out.
  EXPECT_EQ(Names(fields), (std::vector<std::string>{"id", "name"}));
  ASSERT_NE(rs.GetUpdatingTableInfo(), nullptr);
  EXPECT_EQ(rs.GetUpdatingTableInfo()->TableName(), "ta");
  EXPECT_EQ(rs.F("x")->TableInfo()->TableName(), "tb");
  EXPECT_EQ(rs.F("nx")->TableInfo(), nullptr);  // an expression matches no table column
  EXPECT_EQ(rs.F("nx")->DefaultExpr(), "");

  // Keys come from the database's key list; names that are no field drop out.
  rs.GetKeyFieldDescs(fields);
  EXPECT_EQ(Names(fields), (std::vector<std::string>{"id"}));
  EXPECT_EQ(KeyListRequests, (std::vector<std::string>{"ta/"}));
  rs.GetKeyFieldDescs(fields);
  EXPECT_EQ(KeyListRequests.size(), 1u);  // cached

  // The table is found by its alias without regard to case. Index 1 is the second table of the
  // query, and the data fields follow the change at once.
  rs.SetProp(prUpdatingTable, Variant(AnsiString("B")));
  EXPECT_EQ(rs.UpdatingTableInfoIdx(), 1);
  rs.GetDataFieldDescs(fields);
  EXPECT_EQ(Names(fields), (std::vector<std::string>{"x"}));

  rs.SetProp(prSetFieldsReadOnly, Variant(true));
  // Setting the property changes no field yet; this call does. Fields outside the updating table
  // become read-only, which leaves x writable.
  rs.SetFieldsReadOnly();
  EXPECT_TRUE(rs.F("id")->ReadOnly());
  EXPECT_TRUE(rs.F("nx")->ReadOnly());
  EXPECT_FALSE(rs.F("x")->ReadOnly());

  // The query is open and its tables are known, so a wrong name is refused as soon as the property
  // is set.
  EXPECT_EQ(ErrorText([&] { rs.SetProp(prUpdatingTable, Variant(AnsiString("zz"))); }),
            "Wrong UpdatingTable value - table zz is unknown");
}

TEST_F(RecordSetKeys, KeyFieldsByNameAndTheIdentityField) {
  TTestRecordSet rs(JoinColumns(true), {});
  Open(rs, kJoinSql);
  TFieldDescArray fields;
  // The auto-increment id serves as the key by itself, so the provider's key list is not asked
  // for; the empty request list below confirms it.
  rs.GetKeyFieldDescs(fields);
  EXPECT_EQ(Names(fields), (std::vector<std::string>{"id"}));
  EXPECT_EQ(rs.IdentityField(), rs.F("id"));
  EXPECT_TRUE(KeyListRequests.empty());
  rs.GetDataFieldDescs(fields);
  EXPECT_EQ(Names(fields), (std::vector<std::string>{"name"}));  // the identity is not written

  // An explicit list takes the place of the identity field. Its names may be quoted, keep the
  // order given, and may come from another table, as x does.
  rs.SetProp(prKeyFields, Variant(AnsiString("\"name\", x")));
  rs.GetKeyFieldDescs(fields);
  EXPECT_EQ(Names(fields), (std::vector<std::string>{"name", "x"}));
  rs.DetectKeyGeneratorField();
  // The first field of the key list becomes the generator field.
  EXPECT_EQ(rs.KeyGeneratorField(), rs.F("name"));

  rs.SetProp(prKeyFields, Variant(AnsiString("name;nope")));
  // The earlier key list must not be reused after the property changes, or this error would not
  // appear. Unlike names from the provider, an unknown name in the explicit list is an error.
  EXPECT_EQ(ErrorText([&] { rs.GetKeyFieldDescs(fields); }), "Field nope not found");
}

TEST_F(RecordSetKeys, AQueryWithoutTablesGetsAnArtificialUpdatingTable) {
  TTestRecordSet rs({{"a", dtInt32, 0}}, {});
  // Set before Open, when there are no tables to check it against. As the query names no table
  // either, the record set makes an entry for t on its own.
  rs.SetProp(prUpdatingTable, Variant(AnsiString("t")));
  Open(rs, "SELECT 1 AS a");
  TFieldDescArray fields;
  rs.GetDataFieldDescs(fields);
  EXPECT_TRUE(rs.UpdTableIsArtificial());
  ASSERT_NE(rs.GetUpdatingTableInfo(), nullptr);
  EXPECT_EQ(rs.GetUpdatingTableInfo()->TableName(), "t");
}

TEST_F(RecordSetKeys, ABareStarAsksTheProviderForTheOrigin) {
  TTestRecordSet rs({{"p", dtInt32, 0}, {"q", dtInt32, 0}}, {});
  rs.SetProp(prFieldsOrigin, Variant(true));
  std::vector<std::string> tables;
  // Replaces the provider's metadata request. It records which tables were asked about; schema and
  // name arrive apart and without their quotes.
  rs.OnRequestFieldsInfo = [&](const std::vector<TSQLObjectInfo>& t, TCRColumnsInfo& columns) {
    for (const TSQLObjectInfo& info : t) tables.push_back(info.Schema + "|" + info.Name);
    // The star is still a single column entry at this point, although the result has two fields.
    EXPECT_EQ(columns.Count(), 1);
  };
  Open(rs, "SELECT * FROM \"Sales\".\"Orders\"");
  // The origin is requested once during this work, for the one table of the query.
  TFieldDescArray fields;
  rs.GetDataFieldDescs(fields);
  EXPECT_EQ(rs.FieldsInfoRequests, 1);
  EXPECT_EQ(tables, (std::vector<std::string>{"Sales|Orders"}));

  // A qualified star needs no metadata: its fields take the star's table.
  TTestRecordSet qualified({{"p", dtInt32, 0}}, {});
  qualified.SetProp(prFieldsOrigin, Variant(true));
  Open(qualified, "SELECT o.* FROM orders o");
  qualified.GetDataFieldDescs(fields);
  EXPECT_EQ(qualified.FieldsInfoRequests, 0);
  // The field p is credited to orders through the alias o, so it counts as a field of the updating
  // table without any request.
  EXPECT_EQ(Names(fields), (std::vector<std::string>{"p"}));
}

}  // namespace
}  // namespace vex
