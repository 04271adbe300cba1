// Metadata requests: kind dispatch, the kind and restriction lists, result
// columns, rows copied from a provider's catalogue query, and the helpers
// providers build their queries with.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRAccess_MetaData.h"
#include "Exceptions.h"
#include "RecordSetSupport.h"
#include "StringLists.h"

namespace vex {
namespace {

using test::ErrorText;
using test::TTestRecordSet;

// A provider's metadata: tables come from a catalogue query whose rows are
// (name, type); the other kinds are not supported.
class TTestMetaData : public TCRMetaData {
  VEX_CLASS(TTestMetaData, TCRMetaData)

 public:
  using TCRMetaData::AddField;
  using TCRMetaData::AddWhere;
  using TCRMetaData::ClearResultFields;
  using TCRMetaData::MemData;
  using TCRMetaData::OpenResult;
  using TCRMetaData::ParseTypes;
  using TCRMetaData::SetOperator;

 protected:
  // Fixed rows take the place of a catalogue query. The last one has a null type, to show that
  // nulls survive the copy.
  std::unique_ptr<TCRRecordSet> CreateRecordSet() override {
    return std::make_unique<TTestRecordSet>(
        std::vector<test::TColumnSpec>{{"name", dtAStr, 30}, {"type", dtAStr, 20}},
        std::vector<test::TRow>{{Variant(AnsiString("orders")), Variant(AnsiString("TABLE"))},
                                {Variant(AnsiString("totals")), Variant(AnsiString("VIEW"))},
                                {Variant(AnsiString("lines")), Variant::Null()}});
  }
  // The columns must be defined before OpenResult lays out the records, and the record set must be
  // open before its rows are fetched. Rows then move one at a time from the record set's buffer to
  // the result.
  TData* GetTables(TStrings*) override {
    CreateTablesFields();
    OpenResult();
    RecordSet().Open();
    RecordSetHelper().AllocBuffer();
    while (RecordSetHelper().NextRecord()) {
      // Starts each row blank. The copy below fills only fields 3 and 4, so the catalogue and
      // schema columns stay null.
      MemDataHelper().InitRecord();
      // Field numbers count from 1: name goes to TABLE_NAME and type to TABLE_TYPE.
      CopyRecord({1, 2}, {3, 4});
      MemDataHelper().AppendRecord();
    }
    RecordSet().Close();
    // Appending leaves the position behind the first row, so the result is rewound for the caller.
    MemData().SetToBegin();
    // The metadata object keeps ownership. Callers must not free the result, and should finish
    // with it before the next request.
    return &MemData();
  }
  TData* GetColumns(TStrings*) override { throw Exception(SUnsupportedMetaDataKind); }
  TData* GetProcedures(TStrings*) override { throw Exception(SUnsupportedMetaDataKind); }
  TData* GetProcedureParameters(TStrings*) override { throw Exception(SUnsupportedMetaDataKind); }
  TData* GetIndexes(TStrings*) override { throw Exception(SUnsupportedMetaDataKind); }
  TData* GetIndexColumns(TStrings*) override { throw Exception(SUnsupportedMetaDataKind); }
  TData* GetConstraints(TStrings*) override { throw Exception(SUnsupportedMetaDataKind); }
};

// Every row of a result, its fields as text joined by "|" ("NULL" for null).
std::vector<std::string> Rows(TData* data) {
  std::vector<std::string> rows;
  // Reading moves the data's own position, so whoever filled the data has to rewind it first.
  TDataHelper helper(data);
  helper.AllocBuffer();
  while (helper.NextRecord()) {
    std::string row;
    // GetFieldValue counts fields from 1, unlike the zero-based Fields() index used in FieldNames.
    for (int f = 1; f <= data->Fields().Count(); ++f) {
      if (f > 1) row += "|";
      const Variant v = helper.GetFieldValue(f);
      row += v.IsNull() ? "NULL" : std::string(v.ToAnsiString());
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> FieldNames(TData* data) {
  std::vector<std::string> names;
  for (int i = 0; i < data->Fields().Count(); ++i) names.push_back(data->Fields()[i]->Name());
  return names;
}

TEST(MetaData, KindsAreTrimmedLowerCasedAndDispatched) {
  TTestMetaData meta;
  TData* tables = meta.GetMetaData(nullptr, nullptr, "  TaBlEs ", nullptr);
  EXPECT_EQ(FieldNames(tables), (std::vector<std::string>{"TABLE_CATALOG", "TABLE_SCHEMA",
                                                          "TABLE_NAME", "TABLE_TYPE"}));
  EXPECT_EQ(Rows(tables),
            (std::vector<std::string>{"NULL|NULL|orders|TABLE", "NULL|NULL|totals|VIEW",
                                      "NULL|NULL|lines|NULL"}));
  // A second request on the same object redefines the columns.
  TData* kinds = meta.GetMetaData(nullptr, nullptr, "", nullptr);
  EXPECT_EQ(FieldNames(kinds), (std::vector<std::string>{"METADATA_NAME"}));
  // An empty kind name asks for the list of kinds, just as "MetaDataKinds" does. The list is fixed
  // and does not reflect the provider: "Columns" is in it although GetColumns above throws.
  EXPECT_EQ(Rows(kinds),
            (std::vector<std::string>{"Columns", "ConstraintColumns", "Constraints", "IndexColumns",
                                      "Indexes", "MetaDataKinds", "ProcedureParameters",
                                      "Procedures", "Restrictions", "Tables"}));
  EXPECT_EQ(Rows(meta.GetMetaData(nullptr, nullptr, "MetaDataKinds", nullptr)).size(), 10u);

  // Kinds the provider refuses and names that mean nothing end in the same error text, so a caller
  // cannot tell them apart by message.
  for (const char* kind : {"databases", "datatypes", "users", "roles", "userdefinedtypes",
                           "packages", "constraintcolumns", "columns", "nonsense"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(ErrorText([&] { meta.GetMetaData(nullptr, nullptr, kind, nullptr); }),
              "Unsupported metadata kind");
  }
}

TEST(MetaData, RestrictionsOfOneKindOrOfAll) {
  TTestMetaData meta;
  TStringList restrictions;
  // The blank after the equals sign is trimmed and the kind lower-cased, which is why the rows
  // below say "tables".
  restrictions.Add("METADATA_NAME= Tables");
  TData* result = meta.GetMetaData(nullptr, nullptr, "Restrictions", &restrictions);
  EXPECT_EQ(FieldNames(result), (std::vector<std::string>{"METADATA_NAME", "RESTRICTION_NAME"}));
  EXPECT_EQ(Rows(result), (std::vector<std::string>{"tables|TABLE_CATALOG", "tables|TABLE_SCHEMA",
                                                    "tables|TABLE_NAME", "tables|TABLE_TYPE"}));

  // Without a kind: every listed kind, named as listed, in list order.
  std::vector<std::string> all = Rows(meta.GetMetaData(nullptr, nullptr, "restrictions", nullptr));
  // The rows of all kinds together. The ninth, checked below, already belongs to the second kind,
  // so the restrictions of one kind stay together.
  EXPECT_EQ(all.size(), 35u);
  EXPECT_EQ(all.front(), "Columns|TABLE_CATALOG");
  EXPECT_EQ(all[8], "ConstraintColumns|COLUMN_NAME");
  EXPECT_EQ(all.back(), "Tables|TABLE_TYPE");

  TStringList names;
  // The kind is trimmed here too.
  meta.GetRestrictionsList(names, " IndexColumns");
  EXPECT_EQ(names.Count(), 4);
  EXPECT_EQ(names.Strings(3), "INDEX_NAME");
  // A kind without restrictions gives an empty list and no error. The four names from the previous
  // call are gone, so the list is cleared before it is filled.
  meta.GetRestrictionsList(names, "metadatakinds");
  EXPECT_EQ(names.Count(), 0);
}

TEST(MetaData, AddWhereBuildsConditions) {
  TTestMetaData meta;
  const struct {
    const char* name;
    bool addEmpty;
    const char* value;
    const char* expected;
  } cases[] = {
      {"empty value skipped", false, "", ""},
      {"empty value as IS NULL", true, "", "TABLE_NAME IS NULL"},
      {"quoted name unquoted", false, "\"Orders\"", "TABLE_NAME = 'Orders'"},
      {"single quote doubled", false, "o'neil", "TABLE_NAME = 'o''neil'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // AddWhere appends to this text, so each case needs a fresh one to get a condition without a
    // leading AND.
    std::string where;
    meta.AddWhere(where, "TABLE_NAME", c.addEmpty, c.value);
    EXPECT_EQ(where, c.expected);
  }
  std::string where;
  meta.AddWhere(where, "TABLE_SCHEMA", false, "main");
  // The operator applies to conditions added from now on. The schema condition is already in the
  // text and keeps its equals sign. AND is put in only because the text is no longer empty.
  meta.SetOperator("LIKE");
  meta.AddWhere(where, "TABLE_NAME", false, "ord%");
  EXPECT_EQ(where, "TABLE_SCHEMA = 'main' AND TABLE_NAME LIKE 'ord%'");
}

TEST(MetaData, ParseTypesFlagsNamedTypes) {
  const std::vector<std::string> all = {"TABLE", "VIEW", "SYSTEM TABLE"};
  // Starts empty: ParseTypes sizes it to one flag per entry of the full list and overwrites
  // earlier flags on each call.
  std::vector<bool> flags;
  TTestMetaData::ParseTypes("table, view", all, flags);
  EXPECT_EQ(flags, (std::vector<bool>{true, true, false}));
  // No types named means no filter, so every flag is set.
  TTestMetaData::ParseTypes("", all, flags);
  EXPECT_EQ(flags, (std::vector<bool>{true, true, true}));
  // Names are trimmed and compared whole, without regard to case: "system table" does not flag
  // TABLE. The unknown "synonym" is ignored.
  TTestMetaData::ParseTypes(" system table ,synonym", all, flags);
  EXPECT_EQ(flags, (std::vector<bool>{false, false, true}));
}

// 8-bit integers and Booleans are stored as 16-bit words: their slots must
// hold two bytes, or writing one overruns the next field.
TEST(MetaData, SmallFieldsGetWordSlots) {
  TTestMetaData meta;
  // Field definitions are cleared and added before OpenResult, which works out the slots checked
  // below.
  meta.ClearResultFields();
  meta.AddField("FLAG", dtBool);
  meta.AddField("TINY", dtInt8);
  meta.AddField("UTINY", dtUInt8);
  meta.AddField("NAME", dtAStr, 5);
  meta.AddField("NOTE", dtMemo);
  meta.OpenResult();
  TMemData& data = meta.MemData();
  EXPECT_EQ(data.Fields()[0]->Size(), 2);
  EXPECT_EQ(data.Fields()[1]->Size(), 2);
  EXPECT_EQ(data.Fields()[2]->Size(), 2);
  // Five characters plus the terminator.
  EXPECT_EQ(data.Fields()[3]->Size(), 6);
  // A memo slot holds a pointer, whatever the length of the text.
  EXPECT_EQ(data.Fields()[4]->Size(), static_cast<int>(sizeof(void*)));
  EXPECT_EQ(data.Fields()[3]->FieldNo(), 4);

  TDataHelper helper(&data);
  helper.AllocBuffer();
  helper.InitRecord();
  // Last field first: a word written into a too small slot would clobber
  // the field after it.
  helper.SetFieldValue(5, Variant(AnsiString("a long note")));
  helper.SetFieldValue(4, Variant(AnsiString("abcde")));
  // 250 does not fit a signed byte and would come back as -6 if the sign were mixed up. The -5
  // below checks the opposite case, where losing the sign would give 251.
  helper.SetFieldValue(3, Variant(static_cast<uint8_t>(250)));
  helper.SetFieldValue(2, Variant(static_cast<int8_t>(-5)));
  helper.SetFieldValue(1, Variant(true));
  helper.AppendRecord();
  data.SetToBegin();
  EXPECT_EQ(Rows(&data), (std::vector<std::string>{"True|-5|250|abcde|a long note"}));
}

}  // namespace
}  // namespace vex
