/*
 * Checks the two-way mapping between data type codes and TFieldType values. One direction raises
 * an assertion for a code it does not know, while the other answers dtUnknown and also takes a sub
 * data type that can replace the result for some field types. The calls go through the class's
 * metaclass object, so no instance of the map is created. The last test shows that a descendant's
 * metaclass can override a single answer and leave the rest to the base.
 */
#include <gtest/gtest.h>

#include <string>

#include "Exceptions.h"
#include "MemDS.h"

namespace vex {
namespace {

const TFieldTypeMapMetaclass& Map() { return TFieldTypeMap::StaticClass(); }

TEST(TFieldTypeMap, FieldTypeOfEveryDataType) {
  struct Case {
    Word dataType;
    TFieldType fieldType;
  };
  // Several codes share one field type, so the mapping cannot be reversed without loss: dtInt64
  // and dtUInt64 both become ftLargeint, and the extended string types become the same types as
  // the plain ones.
  const Case cases[] = {
      {dtUnknown, ftUnknown},
      {dtAStr, ftString},
      {dtExtAStr, ftString},
      {dtWStr, ftWideString},
      {dtExtWStr, ftWideString},
      {dtInt8, ftShortint},
      {dtInt16, ftSmallint},
      {dtInt32, ftInteger},
      {dtInt64, ftLargeint},
      {dtUInt8, ftByte},
      {dtUInt16, ftWord},
      {dtUInt32, ftLongWord},
      {dtUInt64, ftLargeint},
      {dtSingle, ftSingle},
      {dtFloat, ftFloat},
      {dtExtended, ftExtended},
      {dtCurrency, ftCurrency},
      {dtBCD, ftBCD},
      {dtFMTBCD, ftFMTBcd},
      {dtDate, ftDate},
      {dtTime, ftTime},
      {dtDateTime, ftDateTime},
      {dtSQLTimeStamp, ftTimeStamp},
      {dtSQLTimeStampOffset, ftDATimeStampOffset},
      {dtBool, ftBoolean},
      {dtBytes, ftBytes},
      {dtVarBytes, ftVarBytes},
      {dtExtVarBytes, ftVarBytes},
      {dtBlob, ftBlob},
      {dtMemo, ftMemo},
      {dtWideMemo, ftWideMemo},
      {dtVariant, ftVariant},
      {dtObject, ftADT},
      {dtReference, ftReference},
      {dtArray, ftArray},
      {dtTable, ftDataSet},
      {dtGuid, ftGuid},
      {dtCursor, ftCursor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataType);
    EXPECT_EQ(Map().GetFieldType(c.dataType), c.fieldType);
  }
  // Pins the number of this enumerator. It lies outside the range that the loop over
  // kFieldTypeCount covers, so the opposite mapping checks it on its own.
  EXPECT_EQ(static_cast<int>(ftDATimeStampOffset), 99);
}

TEST(TFieldTypeMap, DataTypesWithoutFieldTypeFailTheAssertion) {
  // Mixes named data types that have no field type with bare numbers, including one far beyond the
  // table.
  for (Word dataType : {dtChar, dtWideChar, dtXML, Word{41}, Word{1000}}) {
    SCOPED_TRACE(dataType);
    try {
      Map().GetFieldType(dataType);
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      // rfind with position 0 matches at the start only, so this is a prefix check and the rest of
      // the message may vary.
      EXPECT_EQ(std::string(e.Message()).rfind("Unknown data type", 0), 0u) << e.Message();
      EXPECT_NE(e.Message().find("MemDS"), std::string::npos) << e.Message();
    }
  }
}

TEST(TFieldTypeMap, DataTypeOfEveryFieldType) {
  // Indexed by the ordinal of TFieldType: position f holds the code expected for field type f. An
  // enumerator inserted in the middle would shift the entries after it.
  const Word expected[kFieldTypeCount] = {0,  1,  8,  9,  12, 26, 16, 18, 19, 21, 22, 23, 27,
                                          28, 9,  30, 31, 30, 31, 0,  0,  0,  39, 1,  3,  10,
                                          34, 36, 35, 37, 0,  0,  33, 0,  0,  38, 24, 20, 3,
                                          32, 0,  0,  13, 7,  11, 17, 0,  0,  0,  25, 0,  15};
  for (int f = 0; f < kFieldTypeCount; ++f) {
    SCOPED_TRACE(FieldTypeIdents()[f]);
    EXPECT_EQ(Map().GetDataType(static_cast<TFieldType>(f), 0), expected[f]);
  }
  EXPECT_EQ(Map().GetDataType(ftDATimeStampOffset, 0), dtSQLTimeStampOffset);
  // 60 belongs to no field type. This direction returns dtUnknown for it, where GetFieldType would
  // raise an assertion.
  EXPECT_EQ(Map().GetDataType(static_cast<TFieldType>(60), 0), dtUnknown);
}

TEST(TFieldTypeMap, SubDataTypeReplacesTheSmallintLargeintAndFloatCodes) {
  struct Case {
    TFieldType fieldType;
    Word subDataType;
    Word expected;
  };
  // The sub type replaces the result only in certain combinations. ftSmallint gives way to dtUInt8
  // but keeps dtInt16 when offered dtUInt16, ftFloat ignores dtExtended, and ftInteger and
  // ftCurrency keep their own code.
  const Case cases[] = {
      {ftSmallint, dtInt8, dtInt8},     {ftSmallint, dtUInt8, dtUInt8},
      {ftLargeint, dtUInt32, dtUInt32}, {ftFloat, dtSingle, dtSingle},
      {ftFloat, dtUInt8, dtUInt8},      {ftSmallint, dtUInt16, dtInt16},
      {ftLargeint, dtUInt64, dtInt64},  {ftFloat, dtExtended, dtFloat},
      {ftInteger, dtInt8, dtInt32},     {ftCurrency, dtSingle, dtCurrency},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FieldTypeIdents()[c.fieldType]) + "/" + std::to_string(c.subDataType));
    EXPECT_EQ(Map().GetDataType(c.fieldType, c.subDataType), c.expected);
  }
}

// A descendant's class-level answers replace the base's wherever the class
// is named.
class TNarrowMapMetaclass : public TFieldTypeMapMetaclass {
 public:
  using TFieldTypeMapMetaclass::TFieldTypeMapMetaclass;
  TFieldType GetFieldType(Word DataType) const override {
    // Answers one code itself and passes the others on, so dtInt64 still gives ftLargeint.
    return DataType == dtUInt64 ? ftFMTBcd : TFieldTypeMapMetaclass::GetFieldType(DataType);
  }
};
// TMetaclassType ties the class to the metaclass above, so that StaticClass of this class gives
// the overriding object.
class TNarrowMap : public TFieldTypeMap {
 public:
  using TMetaclassType = TNarrowMapMetaclass;
  VEX_CLASS(TNarrowMap, TFieldTypeMap)
};

TEST(TFieldTypeMap, ADescendantClassReplacesAMapping) {
  // The call goes through a pointer of the base's class type, so the new answer is reached by
  // virtual dispatch.
  TFieldTypeMapClass mapClass = &TNarrowMap::StaticClass();
  EXPECT_EQ(mapClass->GetFieldType(dtUInt64), ftFMTBcd);
  EXPECT_EQ(mapClass->GetFieldType(dtInt64), ftLargeint);
}

}  // namespace
}  // namespace vex
