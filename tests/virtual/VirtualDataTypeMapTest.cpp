/*
 * Pins the numeric codes that link type names, data types and the type registry of the
 * virtual-table converter. The first test goes from name to code, the second from code to data
 * type and from data type back through its code, the third from code to registry entry. Expected
 * values are written out as literals, so renumbering a code fails here even if the mappings still
 * agree with each other.
 */
#include <gtest/gtest.h>

#include "CRVirtualData.h"
#include "VirtualDataTypeMap.h"

namespace vex::test {
namespace {

// Matching is by exact spelling: "INTEGER" gives 5010, while "integer" and "INT" fall back to
// 5000. Two names may share a code, as MONEY and CURRENCY do with 5018.
TEST(VirtualDataTypeMap, TypeNamesMapToCodesExactly) {
  const struct {
    const char* Name;
    Word Code;
  } cases[] = {
      {"BOOLEAN", 5027},
      {"TINYINT", 5007},
      {"BYTE", 5008},
      {"SMALLINT", 5009},
      {"INTEGER", 5010},
      {"WORD", 5011},
      {"LONGWORD", 5012},
      {"BIGINT", 5013},
      {"UBIGINT", 5014},
      {"EXTVARCHAR", 5002},
      {"CHAR", 5005},
      {"WCHAR", 5006},
      {"VARCHAR", 5001},
      {"WVARCHAR", 5003},
      {"EXTWVARCHAR", 5004},
      {"TEXT", 5032},
      {"WTEXT", 5033},
      {"REAL", 5015},
      {"FLOAT", 5016},
      {"EXTENDED", 5017},
      {"MONEY", 5018},
      {"CURRENCY", 5018},
      {"DATE", 5022},
      {"TIME", 5023},
      {"DATETIME", 5024},
      {"TIMESTAMP", 5025},
      {"TIMESTAMPOFFSET", 5026},
      {"BCD", 5020},
      {"NUMERIC", 5019},
      {"FMTBCD", 5021},
      {"BLOB", 5031},
      {"BYTES", 5028},
      {"VARBYTES", 5029},
      {"EXTVARBYTES", 5030},
      {"ARRAY", 5035},
      {"OBJECT", 5034},
      {"GUID", 5037},
      {"CURSOR", 5038},
      {"XML", 5039},
      {"ATABLE", 5036},
      {"integer", 5000},
      {"INT", 5000},
      {"", 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TVirtualConverterManager::GetDBType(std::string_view(c.Name)), c.Code);
  }
}

TEST(VirtualDataTypeMap, CodesMapToDataTypesAndBack) {
  // Code -> data type, with the fixed-length kinds reading back as strings.
  const struct {
    // The mapping is many to one: 5001 and 5005 both give dtAStr. A result of 0 means no data
    // type, which covers 5019 as well as the fallback 5000 and the foreign code 601.
    Word Code;
    Word DataType;
  } cases[] = {
      {5001, dtAStr},
      {5005, dtAStr},
      {5002, dtExtAStr},
      {5003, dtWStr},
      {5006, dtWStr},
      {5004, dtExtWStr},
      {5007, dtInt8},
      {5008, dtUInt8},
      {5009, dtInt16},
      {5010, dtInt32},
      {5011, dtUInt16},
      {5012, dtUInt32},
      {5013, dtInt64},
      {5014, dtUInt64},
      {5015, dtSingle},
      {5016, dtFloat},
      {5017, dtExtended},
      {5018, dtCurrency},
      {5019, 0},
      {5020, dtBCD},
      {5021, dtFMTBCD},
      {5022, dtDate},
      {5023, dtTime},
      {5024, dtDateTime},
      {5025, dtSQLTimeStamp},
      {5026, dtSQLTimeStampOffset},
      {5027, dtBool},
      {5028, dtBytes},
      {5029, dtVarBytes},
      {5030, dtExtVarBytes},
      {5031, dtBlob},
      {5032, dtMemo},
      {5033, dtWideMemo},
      {5034, dtObject},
      {5035, dtArray},
      {5036, dtTable},
      {5037, dtGuid},
      {5038, dtCursor},
      {5039, dtXML},
      {5000, 0},
      {601, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(TVirtualConverterManager::GetDBType(c.Code), c.DataType);
  }
  // Every data type a data source declares comes back through its type name.
  for (Word t = 1; t <= 40; ++t) {
    SCOPED_TRACE(t);
    Word code = TVirtualConverterManager::DataTypeToDBType(t);
    // These two get the fallback code, which reads back as 0, so the round trip below cannot hold
    // for them.
    if (t == dtVariant || t == dtReference) {
      EXPECT_EQ(code, 5000);
      continue;
    }
    if (t == dtChar || t == dtWideChar) continue;  // read back as VARCHAR / WVARCHAR kinds
    EXPECT_EQ(TVirtualConverterManager::GetDBType(code), t);
  }
  // The loop skipped both because 5005 reads back as dtAStr and 5006 as dtWStr; only the forward
  // direction can be checked.
  EXPECT_EQ(TVirtualConverterManager::DataTypeToDBType(dtChar), 5005);
  EXPECT_EQ(TVirtualConverterManager::DataTypeToDBType(dtWideChar), 5006);
}

TEST(VirtualDataTypeMap, CodesAreRegistered) {
  const struct {
    Word Code;
    const char* Name;
  } cases[] = {
      {5001, "String"}, {5010, "Integer"}, {5019, "Numeric"}, {5035, "Array"}, {5039, "XML"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    TDBTypeInfo* info = DBTypeInfos().FindTypeInfo(c.Code);
    // Fatal on null, since the next line dereferences the pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Name(), c.Name);
  }
  // A code can map to a data type and still have no registry entry: 5002 and 5004 do, so a lookup
  // by code may return null.
  EXPECT_EQ(DBTypeInfos().FindTypeInfo(5002), nullptr);
  EXPECT_EQ(DBTypeInfos().FindTypeInfo(5004), nullptr);
  EXPECT_EQ(VirtualConverterManager().GetDBProvider(), 5000);
  TVirtualMapRules rules;
  // Compares addresses: the rules must hand out the shared manager itself, not an equal copy.
  EXPECT_EQ(rules.GetConverterManager(), &VirtualConverterManager());
}

}  // namespace
}  // namespace vex::test
