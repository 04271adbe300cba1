// Type registry, map rules, converter dictionaries and manager, and the
// converters' shared writers and fitters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CRDataConverters.h"
#include "CRDataTypeMap.h"
#include "CRFunctions.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "TempDir.h"

namespace vex {
namespace {

// Database types of the tests (a provider base 2500 and the two codes of base 500).
void RegisterTestTypes() {
  // Fills the registry shared by the whole process. Each test of the fixture repeats this without
  // harm, since a code that is already registered keeps its first entry. The two flags say whether
  // a length and a scale may be given for the type.
  TDBTypeInfos& types = DBTypeInfos();
  types.Add(2501, "Char", true, false);
  types.Add(2515, "Numeric", true, true);
  types.Add(2520, "Date", false, false);
  types.Add(551, "Currency", false, false);
}

// The first registration of a code wins; a lookup by code follows deletions
// and clearing.
TEST(DBTypeInfosTest, FindsEachCodeAfterAddsDeletesAndClearing) {
  TDBTypeInfos types;
  types.Add(2501, "Char", true, false);
  types.Add(2515, "Numeric", true, true);
  types.Add(2501, "Other", false, false);
  ASSERT_EQ(types.Count(), 2);
  EXPECT_EQ(types.FindTypeInfo(Word(2501))->Name(), "Char");
  // Delete takes a position, not a code. Numeric moves from position 1 to 0, so a lookup that
  // remembered positions must be adjusted.
  types.Delete(0);
  EXPECT_EQ(types.FindTypeInfo(Word(2501)), nullptr);
  EXPECT_EQ(types.FindTypeInfo(Word(2515)), types.GetTypeInfo(0));
  // A deleted code may be registered again. It goes to the end of the list, position 1, and takes
  // the new name.
  types.Add(2501, "Again", false, false);
  EXPECT_EQ(types.FindTypeInfo(Word(2501)), types.GetTypeInfo(1));
  EXPECT_EQ(types.FindTypeInfo(Word(2501))->Name(), "Again");
  // The lookup by code has to be emptied together with the list; otherwise it would still lead to
  // an entry that is gone.
  types.Clear();
  EXPECT_EQ(types.FindTypeInfo(Word(2515)), nullptr);
  types.Add(2515, "Numeric", true, true);
  EXPECT_EQ(types.FindTypeInfo(Word(2515)), types.GetTypeInfo(0));
}

// ---------------------------------------------------------------------------
// Messages and errors

TEST(CRDataTypeMapTest, StatusMessages) {
  const char* expected[kConvertStatusCount] = {"",
                                               "Binary value is too long: %s",
                                               "String value is too long: %s",
                                               "Date or time value was truncated: %s",
                                               "Fractional part was truncated: %s",
                                               "Invalid binary value: %s",
                                               "Invalid blob value: %s",
                                               "Value cannot be converted: %s",
                                               "%s has invalid scale",
                                               "Value is too long: %s",
                                               "Value is out of range: %s",
                                               "%s is an invalid boolean value",
                                               "%s is an invalid GUID value",
                                               "%s is an invalid Interval value",
                                               "%s is an invalid date or time value",
                                               "%s is an invalid SQLTimeStamp value",
                                               "%s is an invalid integer value",
                                               "%s is an invalid numeric value"};
  // The position in the table is the numeric status, so a status inserted in the middle shifts all
  // messages after it and fails here.
  for (int i = 0; i < kConvertStatusCount; ++i)
    EXPECT_EQ(ConvertStatusMessages[static_cast<size_t>(i)], expected[i]) << i;
  // The loop compares by number alone. This line ties one named status to its message, which
  // catches an enumeration and a table that have drifted apart.
  EXPECT_EQ(ConvertStatusMessages[csInvalidSQLTimeStampValue],
            "%s is an invalid SQLTimeStamp value");
}

TEST(CRDataTypeMapTest, ErrorFamily) {
  EXPECT_EQ(EDataTypeMappingError().Message(), "Unexpected data type mapping error");
  try {
    throw EInvalidDBTypeMapping("x");
  } catch (const EDataTypeMappingError& e) {
    EXPECT_EQ(e.Message(), "x");
  }
  // Rethrowing through the base keeps the class.
  const std::unique_ptr<EDataTypeMappingError> error = std::make_unique<EDataMappingError>("y");
  // The pointer has the base type, so a plain throw of *error would copy just the base part and
  // lose the derived class. Throw() has to raise the object's own class.
  EXPECT_THROW(error->Throw(), EDataMappingError);
}

// ---------------------------------------------------------------------------
// Registry

TEST(CRDataTypeMapTest, RegistryKeepsTheFirstRegistration) {
  TDBTypeInfos types;
  types.Add(2501, "Char", true, false);
  // Name and length flag both differ from the first entry, so the checks below show that nothing
  // of the second registration is merged in.
  types.Add(2501, "Text", false, false);
  ASSERT_EQ(types.Count(), 1);
  EXPECT_EQ(types.FindTypeInfo(2501)->Name(), "Char");
  EXPECT_TRUE(types.FindTypeInfo(2501)->Length());
  // The provider is derived from the code, not stored by the caller: 2501 belongs to 2500, and 551
  // below to 500.
  EXPECT_EQ(types.FindTypeInfo(2501)->DBProvider(), 2500);
  EXPECT_EQ(types.FindTypeInfo(2502), nullptr);
  types.Add(551, "Currency", false, false);
  EXPECT_EQ(types.FindTypeInfo(551)->DBProvider(), 500);
  types.Delete(0);
  EXPECT_EQ(types.FindTypeInfo(2501), nullptr);
  types.Clear();
  EXPECT_EQ(types.Count(), 0);
}

TEST(CRDataTypeMapTest, RegistryFindsByName) {
  TDBTypeInfos types;
  types.Add(2501, "Char", true, false);
  types.Add(551, "Currency", false, false);
  types.Add(2001, "Char", true, false);
  // Blanks around the name and its case do not count. The same name exists under two providers, so
  // the provider decides between 2501 and 2001.
  EXPECT_EQ(types.FindTypeInfo("  char ", 2500)->DBType(), 2501);
  EXPECT_EQ(types.FindTypeInfo("char", 2000)->DBType(), 2001);
  EXPECT_EQ(types.FindTypeInfo("char", 0)->DBType(), 2501);  // registration order
  // The name exists, but not under this provider; there is no fallback to another provider's type.
  EXPECT_EQ(types.FindTypeInfo("char", 600), nullptr);
  EXPECT_EQ(types.FindTypeInfo("Currency", 2500), nullptr);  // its provider part is 500
  EXPECT_EQ(types.FindTypeInfo("CURRENCY", 0)->DBType(), 551);
}

TEST(CRDataTypeMapTest, RegistryCheck) {
  TDBTypeInfos types;
  types.Add(2501, "Char", true, false);
  types.Add(2515, "Numeric", true, true);
  types.Add(2520, "Date", false, false);
  // In the bounds -1 stands for "not given", and type 0 for "no database type". One given bound is
  // enough to count as a length or a scale, as the row with just a maximum scale of 2 shows.
  struct {
    const char* Name;
    Word DBType;
    int LengthMin, LengthMax, ScaleMin, ScaleMax;
    bool Required;
    const char* Message;  // nullptr: allowed
  } cases[] = {
      {"no type, not required", 0, -1, -1, -1, -1, false, nullptr},
      {"no type, required", 0, -1, -1, -1, -1, true, "Database type is not defined"},
      {"unregistered", 65535, -1, -1, -1, -1, false, "Unsupported database type: 65535"},
      {"length not allowed", 2520, 1, -1, -1, -1, false,
       "Length cannot be specified for the \"Date\" database type"},
      {"scale not allowed", 2501, 1, -1, -1, 2, false,
       "Scale cannot be specified for the \"Char\" database type"},
      {"length allowed", 2501, 1, 10, -1, -1, true, nullptr},
      {"both allowed", 2515, 1, 10, 0, 2, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Check hands back an error object instead of throwing it, and null means allowed. The caller
    // owns the object and decides whether to raise it.
    std::unique_ptr<EInvalidDBTypeMapping> error =
        types.Check(c.DBType, c.LengthMin, c.LengthMax, c.ScaleMin, c.ScaleMax, c.Required);
    // Null on either side becomes the word "allowed", so that both outcomes are compared as text
    // and a failure prints the message received.
    EXPECT_EQ(error ? error->Message() : std::string("allowed"), c.Message ? c.Message : "allowed");
  }
}

// ---------------------------------------------------------------------------
// Map rules

// A manager whose default date format is not empty, and rules that use it.
class TTestManager : public TConverterManager {
 public:
  // Supplies the format that a date rule gets when it is added with an empty one.
  std::string GetDateFormat() const override { return "dd.mm.yyyy"; }
};

// The base class has no manager and asserts when asked for one, so rules need a class such as this
// to look up default formats.
class TTestCRMapRules : public TCRMapRules {
 public:
  TConverterManager* GetConverterManager() const override { return &Manager(); }
  // One manager, built on first use and shared by all rule collections of the tests. The pointers
  // given out do not pass on ownership.
  static TTestManager& Manager() {
    static TTestManager manager;
    return manager;
  }
};

class MapRulesTest : public testing::Test {
 protected:
  // AddRule checks a rule against the shared registry, so the types must be there before any rule
  // that names one is added.
  void SetUp() override { RegisterTestTypes(); }

  // With the defaults a rule has no bounds on length or scale, no field length or scale of its
  // own, no format, and does not ignore errors. The returned rule belongs to Rules and must not be
  // used after Rules.Clear().
  TCRMapRule* Add(const std::string& fieldName, Word dbType, int lengthMin = -1, int lengthMax = -1,
                  int scaleMin = -1, int scaleMax = -1, Word dataType = dtInt32) {
    return Rules.AddRule(fieldName, dbType, lengthMin, lengthMax, scaleMin, scaleMax, dataType, -1,
                         -1, false, "");
  }

  TTestCRMapRules Rules;
};

TEST_F(MapRulesTest, NewCollection) {
  EXPECT_TRUE(Rules.Enabled());
  EXPECT_FALSE(Rules.IgnoreInvalidRules());
  EXPECT_EQ(Rules.GetMapRuleClass(), &TCRMapRule::StaticClass());
  TCRMapRules base;
  EXPECT_THROW(base.GetConverterManager(), EAssertionFailed);
}

TEST_F(MapRulesTest, FieldNameRules) {
  // Type 0 in a rule with a field name means that the field's database type does not matter.
  TCRMapRule* price = Add("Price", 0);
  EXPECT_EQ(Rules.DetectFieldNameMapRule("PRICE", 2501, 10, 2), price);
  EXPECT_EQ(Rules.DetectFieldNameMapRule("Cost", 2501, 10, 2), nullptr);

  Rules.Clear();
  Add("Price", 2515);
  TCRMapRule* anyType = Add("price", 0);
  // The rule of type 2515 does not take a field of type 2501; the later one does.
  EXPECT_EQ(Rules.DetectFieldNameMapRule("Price", 2501, 10, -1), anyType);
  // Rules without a field name take no part.
  Rules.Clear();
  // Such a rule is not found even when the field asked for has an empty name itself; an empty name
  // in a rule is not a name to match.
  Add("", 2501);
  EXPECT_EQ(Rules.DetectFieldNameMapRule("", 2501, 10, -1), nullptr);
}

TEST_F(MapRulesTest, DatabaseTypeRulesWithRanges) {
  // Lengths 1 to 10 with both ends included; the scale is left open. This rule stays in the
  // collection for the checks after the loop.
  TCRMapRule* rule = Add("", 2515, 1, 10);
  struct {
    const char* Name;
    Word DBType;
    int Length, Scale;
    bool Applies;
  } cases[] = {
      {"upper bound", 2515, 10, 2, true},    {"lower bound", 2515, 1, 0, true},
      {"unknown length", 2515, -1, 4, true}, {"above", 2515, 11, 0, false},
      {"below", 2515, 0, 0, false},          {"other type", 2501, 5, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // An unknown length of -1 passes a bounded rule, so such a field is mapped rather than left
    // alone.
    EXPECT_EQ(Rules.DetectDBTypeMapRule(c.DBType, c.Length, c.Scale), c.Applies ? rule : nullptr);
  }
  TCRMapRule* scaled = Add("", 2515, -1, -1, 2, 4);
  // Length 20 is too long for the first rule, so the search goes on to this one, whose scale range
  // of 2 to 4 takes 3. A scale of 5 finds neither.
  EXPECT_EQ(Rules.DetectDBTypeMapRule(2515, 20, 3), scaled);
  EXPECT_EQ(Rules.DetectDBTypeMapRule(2515, 20, 5), nullptr);
  // A rule that also names a field takes part by its type alone.
  TCRMapRule* named = Add("A", 2501);
  EXPECT_EQ(Rules.DetectDBTypeMapRule(2501, 3, -1), named);
}

TEST_F(MapRulesTest, AddRuleChecksAndFillsTheFormat) {
  try {
    // With neither a field name nor a database type the rule could match nothing in particular, so
    // it is refused.
    Add("", 0);
    ADD_FAILURE() << "no error";
  } catch (const EInvalidDBTypeMapping& e) {
    EXPECT_EQ(e.Message(), "Database type is not defined");
  }
  // The refused rule must not stay behind in the collection.
  EXPECT_EQ(Rules.Count(), 0);
  Rules.SetIgnoreInvalidRules(true);
  // With invalid rules ignored, AddRule answers with null instead of an exception. Callers that
  // set this option have to check the result.
  EXPECT_EQ(Add("", 0), nullptr);
  // A length for the Date type, which was registered without one, is invalid in the same way.
  EXPECT_EQ(Add("", 2520, 1, 5), nullptr);
  EXPECT_EQ(Rules.Count(), 0);

  TCRMapRule* rule = Rules.AddRule("D", 0, -1, -1, -1, -1, dtDate, 10, -1, true, "");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->Format(), "dd.mm.yyyy");  // the manager's default
  EXPECT_EQ(rule->DataType(), dtDate);
  EXPECT_EQ(rule->FieldLength(), 10);
  EXPECT_TRUE(rule->IgnoreErrors());
  // The test manager overrides the date format alone, so a time rule remains without a format.
  EXPECT_EQ(Rules.AddRule("T", 0, -1, -1, -1, -1, dtTime, -1, -1, false, "")->Format(), "");
  EXPECT_EQ(Rules.AddRule("E", 0, -1, -1, -1, -1, dtDate, -1, -1, false, "yyyy")->Format(), "yyyy");
  // The base manager's defaults are empty.
  TConverterManager base;
  EXPECT_EQ(base.GetDateFormat(), "");
  EXPECT_EQ(base.GetDateTimeFormat(), "");
}

TEST_F(MapRulesTest, AssignCopiesEveryField) {
  // Each argument differs from the value that a rule has by default, so a field left out by Assign
  // would show as a difference in the copy.
  TCRMapRule* rule = Rules.AddRule("F", 2515, 1, 9, 0, 2, dtFMTBCD, 12, 3, true, "fmt");
  TTestCRMapRules copy;
  copy.Assign(&Rules);
  ASSERT_EQ(copy.Count(), 1);
  const TCRMapRule* c = copy.Items(0);
  EXPECT_EQ(c->FieldName(), rule->FieldName());
  EXPECT_EQ(c->DBType(), 2515);
  EXPECT_EQ(c->DBLengthMax(), 9);
  EXPECT_EQ(c->DBScaleMax(), 2);
  EXPECT_EQ(c->DataType(), dtFMTBCD);
  EXPECT_EQ(c->FieldScale(), 3);
  EXPECT_EQ(c->Format(), "fmt");
  EXPECT_TRUE(c->IgnoreErrors());
}

// ---------------------------------------------------------------------------
// Dictionaries

TEST(ConverterDictionaryTest, PairHash) {
  // The expected numbers are written out instead of computed, so a change of the formula fails
  // here. In each row the stored hash is the hash plus one, for example 42 and 43 for the pair 0,
  // 0.
  struct {
    Word A, B;
    uint32_t Hash, Stored;
  } cases[] = {
      {0, 0, 42, 43},
      {1, 2, 5203, 5204},
      {26, 7, 108709, 108710},
      {2515, 9, 10444626, 10444627},
      {65535, 65535, 238554680, 238554681},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TConverterDictionary::PairHash(c.A, c.B), c.Hash) << c.A << "," << c.B;
    EXPECT_EQ(TConverterDictionary::StoredHash(c.A, c.B), c.Stored) << c.A << "," << c.B;
  }
}

TEST(ConverterDictionaryTest, CapacityRule) {
  // Capacity 0 gives no slots. In the other rows the slots are the smallest power of two from 4 up
  // of which the capacity is at most three quarters: 6 fits in 8, but 7 needs 16. The table then
  // grows once half of the slots are in use.
  struct {
    int Capacity, Slots;
  } cases[] = {{0, 0}, {1, 4}, {3, 4}, {4, 8}, {6, 8}, {7, 16}, {256, 512}, {1024, 2048}};
  for (const auto& c : cases) {
    TOnDemandConverterDictionary d(c.Capacity);
    EXPECT_EQ(d.SlotCount(), c.Slots) << c.Capacity;
    EXPECT_EQ(d.GrowThreshold(), c.Slots / 2) << c.Capacity;
  }
  try {
    TOnDemandConverterDictionary d(-1);
    ADD_FAILURE() << "no error";
  } catch (const EDataTypeMappingError& e) {
    EXPECT_EQ(e.Message(), "List capacity out of bounds");
  }
  TOnDemandConverterDictionary d(8);
  // The converters carry no procedures, as the dictionary looks at their two types alone.
  for (Word i = 1; i <= 3; ++i)
    d.Add(std::make_unique<TOnDemandConverter>(i, dtInt8, nullptr, nullptr, nullptr, nullptr));
  // Three entries are stored, so a capacity of 2 could not hold them and is refused.
  EXPECT_THROW(d.SetCapacity(2), EDataTypeMappingError);
  d.SetCapacity(d.SlotCount());  // unchanged
  d.SetCapacity(100);
  // 100 is more than three quarters of 128, which is 96, so the next power of two is taken. An
  // entry's slot depends on the number of slots, so all entries must be placed anew, which the
  // loop below confirms.
  EXPECT_EQ(d.SlotCount(), 256);
  for (Word i = 1; i <= 3; ++i) EXPECT_NE(d.FindItem(i, dtInt8), nullptr);
}

TEST(ConverterDictionaryTest, GrowsFromNoSlots) {
  TOnDemandConverterDictionary d(0);
  // A table without slots has nothing to probe; the lookup must answer null instead of computing a
  // position in it.
  EXPECT_EQ(d.FindItem(dtBool, dtInt8), nullptr);
  d.Add(std::make_unique<TOnDemandConverter>(dtBool, dtInt8, nullptr, nullptr, nullptr, nullptr));
  // The first insertion allocates the smallest table, 4 slots with a threshold of 2.
  EXPECT_EQ(d.SlotCount(), 4);
  d.Add(std::make_unique<TOnDemandConverter>(dtBool, dtInt16, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(d.SlotCount(), 4);
  // The third insertion finds the table half full.
  d.Add(std::make_unique<TOnDemandConverter>(dtBool, dtInt32, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(d.SlotCount(), 8);
  EXPECT_EQ(d.Count(), 3);
  for (Word dest : {dtInt8, dtInt16, dtInt32})
    EXPECT_EQ(d.FindItem(dtBool, dest)->DestDataType(), dest);
  try {
    // The pair is the key. The insertion is refused, and the checks after it confirm that the
    // count is unchanged.
    d.Add(std::make_unique<TOnDemandConverter>(dtBool, dtInt8, nullptr, nullptr, nullptr, nullptr));
    ADD_FAILURE() << "no error";
  } catch (const EDataTypeMappingError& e) {
    EXPECT_EQ(e.Message(), "List does not allow duplicates");
  }
  EXPECT_EQ(d.Count(), 3);
  // The clone keeps the number of slots but holds converters of its own, so the same pair gives
  // different addresses in the two dictionaries.
  std::unique_ptr<TOnDemandConverterDictionary> copy = d.Clone();
  EXPECT_EQ(copy->SlotCount(), 8);
  EXPECT_NE(copy->FindItem(dtBool, dtInt16), d.FindItem(dtBool, dtInt16));
  EXPECT_EQ(copy->FindItem(dtBool, dtInt16)->DestDataType(), dtInt16);
  d.Clear();
  // Clear gives up the slots as well as the entries, which brings the dictionary back to the state
  // it had at the start of this test.
  EXPECT_EQ(d.SlotCount(), 0);
  EXPECT_EQ(d.FindItem(dtBool, dtInt8), nullptr);
}

TEST(ConverterDictionaryTest, CollidingKeysAreFoundAlongTheProbe) {
  // Many keys in a small table: every one is still found.
  TOnDemandConverterDictionary d(4);
  for (Word a = 1; a <= 40; ++a)
    for (Word b = 1; b <= 5; ++b)
      d.Add(std::make_unique<TOnDemandConverter>(a, b, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(d.Count(), 200);
  // Starting from 8 slots, the table doubles when an insertion finds it half full, at 4, 8, 16,
  // 32, 64 and 128 entries. That leads to 512, whose threshold of 256 is not reached by 200
  // entries.
  EXPECT_EQ(d.SlotCount(), 512);
  for (Word a = 1; a <= 40; ++a)
    for (Word b = 1; b <= 5; ++b) {
      const TOnDemandConverter* c = d.FindItem(a, b);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->SourceDataType(), a);
      EXPECT_EQ(c->DestDataType(), b);
    }
  // A miss has to end. As the table is never more than half full here, the probe meets an empty
  // slot.
  EXPECT_EQ(d.FindItem(41, 1), nullptr);
}

TEST(ConverterDictionaryTest, FetchConvertersByRange) {
  TConverterManager manager;
  // The short form names one type, which then serves both as the type required and as the type
  // fetched.
  manager.AddFetchConverter(2515, 1, 10, -1, -1, dtInt32);
  // The long form names the required type first, then the type in which the data is fetched,
  // followed by the calculators for length and scale.
  manager.AddFetchConverter(2515, 11, 18, -1, -1, dtInt64, dtFMTBCD, &TSizeConverters::CopySize,
                            &TSizeConverters::Size0);
  EXPECT_EQ(manager.DetectFetchConverter(2515, 10, -1, dtInt32)->InternalDataType(), dtInt32);
  // An unknown length of -1 fits a bounded range, just as it does for the map rules.
  EXPECT_NE(manager.DetectFetchConverter(2515, -1, 3, dtInt32), nullptr);
  // Length 11 does lie in a range, but that range belongs to dtInt64; the required type must match
  // as well.
  EXPECT_EQ(manager.DetectFetchConverter(2515, 11, -1, dtInt32), nullptr);
  const TFetchConverter* wide = manager.DetectFetchConverter(2515, 12, 0, dtInt64);
  ASSERT_NE(wide, nullptr);
  // The required type is the key; the fetched type is the second one.
  EXPECT_EQ(wide->DestDataType(), dtInt64);
  EXPECT_EQ(wide->InternalDataType(), dtFMTBCD);
  EXPECT_EQ(wide->CalcLength()(12), 12);
  // Same pair, another range: a second converter, tried along the probe.
  manager.AddFetchConverter(2515, 19, 30, -1, -1, dtInt32, dtFMTBCD, nullptr, nullptr);
  // Two converters now share the key 2515 and dtInt32. The first one found does not cover 25, so
  // the search must go on past it instead of stopping at the matching key.
  EXPECT_EQ(manager.DetectFetchConverter(2515, 25, -1, dtInt32)->InternalDataType(), dtFMTBCD);
  EXPECT_EQ(manager.DetectFetchConverter(2515, 5, -1, dtInt32)->InternalDataType(), dtInt32);
  // Same pair and same range as the first converter: that counts as a duplicate, while another
  // range for the pair does not.
  EXPECT_THROW(manager.AddFetchConverter(2515, 1, 10, -1, -1, dtInt32), EDataTypeMappingError);
  // Without bounds the converter takes any length and scale, as the lookup with 99 and 99 below
  // shows.
  manager.AddFetchConverter(2501, dtWStr);
  manager.AddFetchConverter(2520, dtDateTime, dtDate, nullptr, nullptr);
  EXPECT_EQ(manager.DetectFetchConverter(2501, 99, 99, dtWStr)->InternalDataType(), dtWStr);
  EXPECT_EQ(manager.DetectFetchConverter(2520, -1, -1, dtDateTime)->InternalDataType(), dtDate);
  manager.ClearFetchMappers();
  EXPECT_EQ(manager.DetectFetchConverter(2501, 99, 99, dtWStr), nullptr);
}

// ---------------------------------------------------------------------------
// Manager

TEST(ConverterManagerTest, RegistersTheBuiltInPairs) {
  TConverterManager manager;
  EXPECT_EQ(manager.GetDBProvider(), 0);
  // By the capacity rule tested above, 2048 slots follow from a capacity of 1024 and the 512 for
  // the fetch converters from 256. The built-in pairs stay below the threshold, so filling the
  // table does not make it grow.
  EXPECT_EQ(manager.OnDemandConverters().SlotCount(), 2048);
  EXPECT_EQ(manager.OnDemandConverters().GrowThreshold(), 1024);
  EXPECT_EQ(manager.FetchConverters().SlotCount(), 512);
  // Equal counts show that no pair of the list was dropped and none came from elsewhere.
  EXPECT_EQ(manager.OnDemandConverters().Count(),
            static_cast<int>(BuiltInOnDemandConverterPairs().size()));
  for (const TOnDemandConverterPair& p : BuiltInOnDemandConverterPairs()) {
    const TOnDemandConverter* c = manager.DetectOnDemandConverter(p.SourceDataType, p.DestDataType);
    ASSERT_NE(c, nullptr) << p.SourceDataType << " to " << p.DestDataType;
    EXPECT_EQ(c->GetDataConverter(), p.GetDataConverter);
    EXPECT_EQ(c->PutDataConverter(), p.PutDataConverter);
    EXPECT_NE(c->GetDataConverter(), nullptr);
    EXPECT_NE(c->PutDataConverter(), nullptr);
  }
  // The copy pairs: float and currency share their storage, blob kinds their object.
  EXPECT_EQ(manager.DetectOnDemandConverter(dtFloat, dtCurrency)->GetDataConverter(),
            &TDataConverters::CopyInt64);
  EXPECT_EQ(manager.DetectOnDemandConverter(dtBlob, dtWideMemo)->PutDataConverter(),
            &TDataConverters::CopyPtr);
  EXPECT_EQ(manager.DetectOnDemandConverter(dtMemo, dtBool), nullptr);
  EXPECT_EQ(manager.DetectOnDemandConverter(dtMemo, dtBlob), nullptr);
}

// Every manager shares one set of built-in converters; its slot table is the
// one that adding the pairs one by one builds, and what one manager does to
// its table reaches no other.
TEST(ConverterManagerTest, SharesTheBuiltInPairsWithoutTheManagersTouchingEachOther) {
  // The table to compare with is built one insertion at a time and with the same capacity, since
  // the slot positions depend on the number of slots.
  TOnDemandConverterDictionary oneByOne(1024);
  for (const TOnDemandConverterPair& p : BuiltInOnDemandConverterPairs())
    oneByOne.Add(std::make_unique<TOnDemandConverter>(p.SourceDataType, p.DestDataType,
                                                      p.GetDataConverter, p.PutDataConverter,
                                                      p.CalcLength, p.CalcScale));
  // Held by a pointer so that it can be destroyed in the middle of the test while the second
  // manager is still in use.
  auto first = std::make_unique<TConverterManager>();
  TConverterManager second;
  ASSERT_EQ(second.OnDemandConverters().SlotCount(), oneByOne.SlotCount());
  for (int i = 0; i < oneByOne.SlotCount(); ++i) {
    const auto* want = static_cast<const TOnDemandConverter*>(oneByOne.SlotValue(i));
    const auto* got =
        static_cast<const TOnDemandConverter*>(second.OnDemandConverters().SlotValue(i));
    // Stops the test on a mismatch, because below just want is checked for null before both
    // pointers are used.
    ASSERT_EQ(got == nullptr, want == nullptr) << "slot " << i;
    if (!want) continue;
    EXPECT_EQ(got->SourceDataType(), want->SourceDataType()) << "slot " << i;
    EXPECT_EQ(got->DestDataType(), want->DestDataType()) << "slot " << i;
  }

  constexpr Word kNewType = 200;
  // Adds pairs to the first manager's table. From here on that table differs from the shared set,
  // and the second manager must not notice.
  first->CloneOnDemandConverters(dtGuid, kNewType);
  EXPECT_NE(first->DetectOnDemandConverter(kNewType, dtAStr), nullptr);
  // Comparing addresses shows that the built-in converters are still the shared ones, even after
  // the first manager has changed its table.
  EXPECT_EQ(first->DetectOnDemandConverter(dtFloat, dtCurrency),
            second.DetectOnDemandConverter(dtFloat, dtCurrency));
  EXPECT_EQ(second.DetectOnDemandConverter(kNewType, dtAStr), nullptr);
  EXPECT_EQ(second.DetectOnDemandConverter(dtGuid, dtAStr)->SourceDataType(), dtGuid);
  first->ClearOnDemandConverters();
  first.reset();  // frees its own copies, never the shared converters
  const TOnDemandConverter* shared = second.DetectOnDemandConverter(dtFloat, dtCurrency);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->GetDataConverter(), &TDataConverters::CopyInt64);
  TConverterManager third;
  EXPECT_EQ(third.OnDemandConverters().Count(), 647);
  // A manager created after another has cleared its table and gone still gets the very same
  // converter objects.
  EXPECT_EQ(third.DetectOnDemandConverter(dtFloat, dtCurrency), shared);
}

TEST(ConverterManagerTest, RegistersSixHundredFortySevenPairsBySourceType) {
  TConverterManager manager;
  EXPECT_EQ(manager.OnDemandConverters().Count(), 647);
  struct {
    Word Source;
    int Pairs;
  } const cases[] = {
      {dtBool, 22},    {dtInt8, 22},     {dtUInt8, 22},    {dtInt16, 22},        {dtUInt16, 22},
      {dtInt32, 22},   {dtUInt32, 22},   {dtInt64, 22},    {dtUInt64, 22},       {dtSingle, 22},
      {dtFloat, 22},   {dtExtended, 22}, {dtCurrency, 22}, {dtBCD, 23},          {dtFMTBCD, 23},
      {dtDate, 10},    {dtTime, 10},     {dtDateTime, 11}, {dtSQLTimeStamp, 11}, {dtAStr, 28},
      {dtExtAStr, 28}, {dtWStr, 28},     {dtExtWStr, 28},  {dtMemo, 6},          {dtWideMemo, 6},
      {dtBlob, 29},    {dtBytes, 29},    {dtVarBytes, 29}, {dtExtVarBytes, 29},  {dtVariant, 26},
      {dtGuid, 7},
  };
  int total = 0;
  for (const auto& c : cases) {
    int pairs = 0;
    // The loop tries the destination types 0 to 255. The total is compared with 647, the full
    // count, so a pair with a destination beyond that range would show as a difference.
    for (Word dest = 0; dest < 256; ++dest)
      if (manager.DetectOnDemandConverter(c.Source, dest)) ++pairs;
    EXPECT_EQ(pairs, c.Pairs) << "source " << c.Source;
    total += pairs;
  }
  EXPECT_EQ(total, 647);
  // Nothing leads to or from these types.
  for (Word other : {dtSQLTimeStampOffset, dtObject, dtReference, dtArray, dtTable, dtCursor})
    for (Word t = 0; t < 256; ++t) {
      EXPECT_EQ(manager.DetectOnDemandConverter(other, t), nullptr) << other << " " << t;
      EXPECT_EQ(manager.DetectOnDemandConverter(t, other), nullptr) << t << " " << other;
    }
  // Only blob kinds are shown as blob, memo or wide memo.
  for (Word source = 0; source < 256; ++source) {
    const bool blobKind = source == dtBlob || source == dtMemo || source == dtWideMemo;
    const bool byteKind = source == dtBytes || source == dtVarBytes || source == dtExtVarBytes;
    // The two memo types can be reached from blob, memo and wide memo alone.
    if (!blobKind) {
      EXPECT_EQ(manager.DetectOnDemandConverter(source, dtMemo), nullptr) << source;
      EXPECT_EQ(manager.DetectOnDemandConverter(source, dtWideMemo), nullptr) << source;
    }
    // dtBlob as a destination is left to the three byte types. Even the blob kinds have no pair
    // that leads to it, as they are not excepted here.
    if (!byteKind) {
      EXPECT_EQ(manager.DetectOnDemandConverter(source, dtBlob), nullptr) << source;
    }
  }
}

TEST(ConverterManagerTest, RowsNameTheirConvertersAndCalculators) {
  TConverterManager manager;
  using DC = TDataConverters;
  using SC = TSizeConverters;
  // Get converts from Source to Dest and Put goes back, as in Int32ToBCD and BCDToInt32. Length
  // and Scale derive the size of the destination from that of the source, and null means there is
  // no calculator. Wide text to bytes doubles the length, since a UTF-16 unit takes two bytes, and
  // bytes to wide text halves it.
  struct {
    const char* Name;
    Word Source, Dest;
    TConvertProcedure Get, Put;
    TCalcSizeFunc Length, Scale;
  } const cases[] = {
      {"bool to int8", dtBool, dtInt8, &DC::BoolToInt8, &DC::Int8ToBool, nullptr, nullptr},
      {"bool as currency", dtBool, dtCurrency, &DC::BoolToFloat, &DC::FloatToBool, nullptr,
       nullptr},
      {"int8 as currency", dtInt8, dtCurrency, &DC::Int8ToFloat, &DC::FloatToInt8, nullptr,
       nullptr},
      {"int32 to BCD", dtInt32, dtBCD, &DC::Int32ToBCD, &DC::BCDToInt32, &SC::Size0, &SC::Size0},
      {"float as currency", dtFloat, dtCurrency, &DC::CopyInt64, &DC::CopyInt64, nullptr, nullptr},
      {"currency as int8", dtCurrency, dtInt8, &DC::FloatToInt8, &DC::Int8ToFloat, nullptr,
       nullptr},
      {"currency to BCD", dtCurrency, dtBCD, &DC::CurrencyToBCD, &DC::BCDToFloat, &SC::Size0,
       &SC::Size0},
      {"BCD rescaled", dtBCD, dtBCD, &DC::BCDToBCD, &DC::BCDToBCD, &SC::CopySize, &SC::CopySize},
      {"FMTBCD as currency", dtFMTBCD, dtCurrency, &DC::FMTBCDToFloat, &DC::FloatToFMTBCD, nullptr,
       nullptr},
      {"date to text", dtDate, dtAStr, &DC::DateToAStr, &DC::AStrToDate, nullptr, nullptr},
      {"text to bytes", dtAStr, dtBytes, &DC::AStrToBytes, &DC::BytesToAStr, &SC::CopySize,
       nullptr},
      {"wide text to bytes", dtWStr, dtVarBytes, &DC::WStrToVarBytes, &DC::VarBytesToWStr,
       &SC::SizeX2, nullptr},
      {"text to GUID", dtExtWStr, dtGuid, &DC::ExtWStrToGuid, &DC::GuidToExtWStr, &SC::GuidSize,
       nullptr},
      {"memo as wide memo", dtMemo, dtWideMemo, &DC::CopyPtr, &DC::CopyPtr, nullptr, nullptr},
      {"memo to bytes", dtMemo, dtBytes, &DC::BlobToBytes, &DC::BytesToBlob, nullptr, nullptr},
      {"blob shown as text", dtBlob, dtAStr, &DC::MemoToAStr, &DC::AStrToMemo, nullptr, nullptr},
      {"blob as currency", dtBlob, dtCurrency, &DC::BlobToFloat, &DC::FloatToBlob, nullptr,
       nullptr},
      {"bytes to wide text", dtBytes, dtWStr, &DC::BytesToWStr, &DC::WStrToBytes, &SC::SizeDiv2,
       nullptr},
      {"bytes to blob", dtExtVarBytes, dtBlob, &DC::ExtVarBytesToBlob, &DC::BlobToExtVarBytes,
       nullptr, nullptr},
      {"variant as currency", dtVariant, dtCurrency, &DC::VariantToFloat, &DC::FloatToVariant,
       nullptr, nullptr},
      {"GUID to bytes", dtGuid, dtBytes, &DC::GuidToBytes, &DC::BytesToGuid, &SC::GuidSize,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOnDemandConverter* pair = manager.DetectOnDemandConverter(c.Source, c.Dest);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->GetDataConverter(), c.Get);
    EXPECT_EQ(pair->PutDataConverter(), c.Put);
    EXPECT_EQ(pair->CalcLength(), c.Length);
    EXPECT_EQ(pair->CalcScale(), c.Scale);
  }
}

TEST(ConverterManagerTest, ClonesThePairsOfAType) {
  TConverterManager manager;
  constexpr Word kNewType = 200;
  const int before = manager.OnDemandConverters().Count();
  manager.CloneOnDemandConverters(dtGuid, kNewType);
  // Seven is the number of pairs that have dtGuid as their source.
  EXPECT_EQ(manager.OnDemandConverters().Count(), before + 7);
  for (Word dest : {dtAStr, dtExtAStr, dtWStr, dtExtWStr, dtBytes, dtVarBytes, dtExtVarBytes}) {
    const TOnDemandConverter* copy = manager.DetectOnDemandConverter(kNewType, dest);
    ASSERT_NE(copy, nullptr) << dest;
    const TOnDemandConverter* original = manager.DetectOnDemandConverter(dtGuid, dest);
    // A copy differs from its original in the source type alone; procedures and length calculator
    // are taken over.
    EXPECT_EQ(copy->GetDataConverter(), original->GetDataConverter());
    EXPECT_EQ(copy->PutDataConverter(), original->PutDataConverter());
    EXPECT_EQ(copy->CalcLength(), original->CalcLength());
  }
  // The pairs of the new type exist since the first call, so a second one runs into the check for
  // duplicates.
  EXPECT_THROW(manager.CloneOnDemandConverters(dtGuid, kNewType), EDataTypeMappingError);
  manager.ClearOnDemandConverters();
  // Clearing removes the built-in pairs from this manager too, not just the cloned ones.
  EXPECT_EQ(manager.DetectOnDemandConverter(dtFloat, dtCurrency), nullptr);
}

// ---------------------------------------------------------------------------
// Calculators and copy converters

TEST(SizeConvertersTest, Results) {
  // Halving -3 gives -1, as division rounds toward zero; a right shift would give -2. The
  // functions with a fixed size ignore their argument, and 38 is the length of a GUID text with
  // its dashes and braces.
  struct {
    const char* Name;
    TCalcSizeFunc Func;
    int Value, Expected;
  } cases[] = {
      {"CopySize", &TSizeConverters::CopySize, 17, 17},
      {"SizeX2", &TSizeConverters::SizeX2, 17, 34},
      {"SizeDiv2", &TSizeConverters::SizeDiv2, 17, 8},
      {"SizeDiv2 negative", &TSizeConverters::SizeDiv2, -3, -1},
      {"Size0", &TSizeConverters::Size0, 17, 0},
      {"Size20", &TSizeConverters::Size20, 17, 20},
      {"Size32", &TSizeConverters::Size32, 17, 32},
      {"GuidSize", &TSizeConverters::GuidSize, 17, 38},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Func(c.Value), c.Expected) << c.Name;
}

TEST(DataConvertersTest, CopyConverters) {
  const uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct {
    TConvertProcedure Func;
    size_t Size;
  } cases[] = {{&TDataConverters::CopyByte, 1},
               {&TDataConverters::CopyInt16, 2},
               {&TDataConverters::CopyInt32, 4},
               {&TDataConverters::CopyInt64, 8},
               {&TDataConverters::CopyPtr, sizeof(void*)}};
  for (const auto& c : cases) {
    // One byte more than the widest copy. It is filled with 0xAA, which does not occur in the
    // source, so a converter that writes too much changes the byte right after its value.
    uint8_t dest[9];
    std::memset(dest, 0xAA, sizeof dest);
    TConvertInfo info;
    info.Source = const_cast<uint8_t*>(source);
    info.Dest = dest;
    EXPECT_EQ(c.Func(info), csSuccess);
    EXPECT_EQ(std::memcmp(dest, source, c.Size), 0) << c.Size;
    EXPECT_EQ(dest[c.Size], 0xAA) << c.Size;  // nothing beyond the value
  }
}

// ---------------------------------------------------------------------------
// Writers

TEST(DataConvertersTest, WriteAStr) {
  // Both passes expect the same status; the flag decides just whether the shortened text is
  // stored.
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "ignoring" : "not ignoring");
    char dest[8];
    std::memset(dest, '#', sizeof dest);
    int sourceLen = 0;
    int destLen = 5;  // room 4 after the offset
    const TConvertStatus status =
        TDataConverters::WriteAStr("abcdef", 0, sourceLen, dest, 1, destLen, ignore);
    EXPECT_EQ(status, csStringTruncated);
    // The source length is reported in full even though the text was cut, so a caller can tell how
    // much room it would have needed.
    EXPECT_EQ(sourceLen, 6);
    if (ignore) {
      // The byte before the offset is kept, four characters follow, and a zero byte ends them at
      // index 5. The buffer thus needs one byte more than destLen.
      EXPECT_EQ(std::string(dest, 6), std::string("#abcd\0", 6));
      EXPECT_EQ(destLen, 5);
    } else {
      // Without the flag not a single byte is touched, not even by a terminator.
      EXPECT_EQ(std::string(dest, 8), "########");
      EXPECT_EQ(destLen, 5);
    }
  }
  char dest[8];
  int sourceLen = 0;
  int destLen = 7;
  // Reading starts at offset 2, so four characters are left. On success destLen is lowered from
  // the room offered to the length written.
  EXPECT_EQ(TDataConverters::WriteAStr("abcdef", 2, sourceLen, dest, 0, destLen, false), csSuccess);
  EXPECT_STREQ(dest, "cdef");
  EXPECT_EQ(sourceLen, 4);
  EXPECT_EQ(destLen, 4);
  // The whole string, zero bytes included.
  destLen = 7;
  EXPECT_EQ(
      TDataConverters::WriteStringToAStr(AnsiString("a\0b", 3), sourceLen, dest, destLen, false),
      csSuccess);
  // The text is compared with an explicit length, since a comparison of C strings would end at the
  // zero byte inside it.
  EXPECT_EQ(std::string(dest, 4), std::string("a\0b\0", 4));
  EXPECT_EQ(destLen, 3);
}

TEST(DataConvertersTest, WriteWStr) {
  char16_t dest[6] = {};
  int sourceLen = 0;
  int destLen = 3;
  EXPECT_EQ(TDataConverters::WriteWStr(u"wxyz", 0, sourceLen, dest, 0, destLen, true),
            csStringTruncated);
  // Lengths count characters, not bytes: three of them are stored, and the terminator takes a
  // fourth place in the buffer.
  EXPECT_EQ(std::u16string(dest), u"wxy");
  EXPECT_EQ(destLen, 3);
}

TEST(DataConvertersTest, WriteHeapStringsKeepThePrefix) {
  TStringHeap heap;
  void* slot = nullptr;
  int sourceLen = 0;
  int destLen = 10;
  // The slot starts out null, and the first write allocates its buffer from the heap.
  ASSERT_EQ(TDataConverters::WriteExtAStr(&heap, "hello", 0, sourceLen, &slot, 0, destLen, false),
            csSuccess);
  EXPECT_STREQ(static_cast<char*>(slot), "hello");
  void* first = slot;
  destLen = 10;
  // Offset 3 keeps "hel" from the old buffer, and "p!" follows it, which makes "help!" with a
  // length of 5.
  ASSERT_EQ(TDataConverters::WriteExtAStr(&heap, "p!", 0, sourceLen, &slot, 3, destLen, false),
            csSuccess);
  // The text moves to a new buffer, so a pointer taken before the write must not be used
  // afterwards; first is just compared here.
  EXPECT_NE(slot, first);
  EXPECT_STREQ(static_cast<char*>(slot), "help!");
  EXPECT_EQ(destLen, 5);
  EXPECT_EQ(TStringHeap::RefCount(slot), kHeapRefCountOne);
  heap.DisposeBuf(slot);

  // A prefix longer than the old buffer: what the old buffer lacks is zero.
  slot = nullptr;
  destLen = 10;
  ASSERT_EQ(TDataConverters::WriteExtAStr(&heap, "ab", 0, sourceLen, &slot, 0, destLen, false),
            csSuccess);
  const int oldSize = TStringHeap::BufSize(slot);
  // Leaves room for a write that starts four bytes beyond the end of the old buffer.
  destLen = oldSize + 10;
  ASSERT_EQ(
      TDataConverters::WriteExtAStr(&heap, "Z", 0, sourceLen, &slot, oldSize + 4, destLen, false),
      csSuccess);
  const char* text = static_cast<const char*>(slot);
  EXPECT_EQ(std::string(text, 2), "ab");
  // These four bytes lie between the old buffer's end and the offset. They must be zero and not
  // whatever the new memory happened to hold.
  EXPECT_EQ(std::string(text + oldSize, 4), std::string(4, '\0'));
  EXPECT_STREQ(text + oldSize + 4, "Z");
  heap.DisposeBuf(slot);

  void* wide = nullptr;
  destLen = 2;
  EXPECT_EQ(TDataConverters::WriteExtWStr(&heap, u"abc", 0, sourceLen, &wide, 0, destLen, false),
            csStringTruncated);
  // A refused write allocates nothing, so there is no buffer to dispose of at this point.
  EXPECT_EQ(wide, nullptr);
  EXPECT_EQ(TDataConverters::WriteExtWStr(&heap, u"abc", 0, sourceLen, &wide, 0, destLen, true),
            csStringTruncated);
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(wide)), u"ab");
  heap.DisposeBuf(wide);
}

TEST(DataConvertersTest, WriteBytes) {
  const uint8_t bytes[] = {0x11, 0x22, 0x33};
  uint8_t fixed[8];
  std::memset(fixed, 0xEE, sizeof fixed);
  int sourceLen = 3;
  int destLen = 8;
  // Starting at source offset 1 leaves two of the three bytes, and both lengths are updated to 2.
  // The rest of the eight bytes offered is filled with zeros.
  EXPECT_EQ(TDataConverters::WriteBufToBytes(bytes, 1, sourceLen, fixed, 0, destLen, false),
            csSuccess);
  EXPECT_EQ(sourceLen, 2);
  EXPECT_EQ(destLen, 2);
  const uint8_t expectedFixed[8] = {0x22, 0x33, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(fixed, expectedFixed, 8), 0);

  uint8_t var[8] = {};
  sourceLen = 2;
  destLen = 6;
  // A two-byte length stands before the data, so data position 3 is var[5]. The new length of 5 is
  // the offset plus the two bytes written.
  EXPECT_EQ(TDataConverters::WriteBufToVarBytes(bytes, 0, sourceLen, var, 3, destLen, false),
            csSuccess);
  uint16_t length;
  std::memcpy(&length, var, 2);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(var[5], 0x11);
  EXPECT_EQ(var[6], 0x22);
  sourceLen = 3;
  destLen = 4;
  // Offset 3 plus three bytes makes 6, more than the 4 allowed. Without the ignore flag the stored
  // length has to stay as it was.
  EXPECT_EQ(TDataConverters::WriteBufToVarBytes(bytes, 0, sourceLen, var, 3, destLen, false),
            csBinaryTruncated);
  std::memcpy(&length, var, 2);
  EXPECT_EQ(length, 5);  // unchanged

  TStringHeap heap;
  void* slot = nullptr;
  sourceLen = 3;
  destLen = 10;
  ASSERT_EQ(
      TDataConverters::WriteBufToExtVarBytes(&heap, bytes, 0, sourceLen, &slot, 0, destLen, false),
      csSuccess);
  sourceLen = 1;
  destLen = 10;
  // Offset 1 keeps the first byte, 0x11, and replaces what came after it, so the length shrinks
  // from 3 to 2.
  ASSERT_EQ(TDataConverters::WriteBufToExtVarBytes(&heap, bytes + 2, 0, sourceLen, &slot, 1,
                                                   destLen, false),
            csSuccess);
  const uint8_t* buf = static_cast<const uint8_t*>(slot);
  std::memcpy(&length, buf, 2);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(buf[2], 0x11);
  EXPECT_EQ(buf[3], 0x33);
  heap.DisposeBuf(slot);
}

// ---------------------------------------------------------------------------
// Numbers

TEST(DataConvertersTest, FitInt64) {
  // A value out of range is stored as the nearest bound of the destination type, so 300 becomes
  // 255 for UInt8 and -5 becomes 0.
  struct {
    const char* Name;
    TConvertStatus (*Func)(int64_t, void*, bool);
    int64_t Value;
    TConvertStatus Status;
    int64_t Written;  // with the ignore flag
  } cases[] = {
      {"UInt8 -5", &TDataConverters::FitInt64ToUInt8, -5, csValueOutOfRange, 0},
      {"UInt8 300", &TDataConverters::FitInt64ToUInt8, 300, csValueOutOfRange, 255},
      {"UInt8 255", &TDataConverters::FitInt64ToUInt8, 255, csSuccess, 255},
      {"Int8 -129", &TDataConverters::FitInt64ToInt8, -129, csValueOutOfRange, -128},
      {"Int8 127", &TDataConverters::FitInt64ToInt8, 127, csSuccess, 127},
      {"Int16 40000", &TDataConverters::FitInt64ToInt16, 40000, csValueOutOfRange, 32767},
      {"UInt16 -1", &TDataConverters::FitInt64ToUInt16, -1, csValueOutOfRange, 0},
      {"Int32 -2^31-1", &TDataConverters::FitInt64ToInt32, -2147483649LL, csValueOutOfRange,
       -2147483648LL},
      {"UInt32 2^32", &TDataConverters::FitInt64ToUInt32, 4294967296LL, csValueOutOfRange,
       4294967295LL},
      {"UInt32 2^32-1", &TDataConverters::FitInt64ToUInt32, 4294967295LL, csSuccess, 4294967295LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    int64_t dest = 0x5A5A5A5A5A5A5A5ALL;
    if (c.Status != csSuccess) {
      EXPECT_EQ(c.Func(c.Value, &dest, false), c.Status);
      // The pattern must survive in full: without the ignore flag a refused value is not written
      // even in part.
      EXPECT_EQ(dest, 0x5A5A5A5A5A5A5A5ALL);
    }
    // Read back in the destination's width and signedness.
    union {
      int64_t all;
      int8_t i8;
      uint8_t u8;
      int16_t i16;
      uint16_t u16;
      int32_t i32;
      uint32_t u32;
    } out{};
    // The fitter writes as many bytes as its type has. The union starts at zero and is read
    // through the member of that type, so sign and width are interpreted correctly.
    EXPECT_EQ(c.Func(c.Value, &out, true), c.Status);
    int64_t written;
    const std::string name = c.Name;
    // rfind with position 0 tests for a prefix, so "Int8" does not match a name that begins with
    // "UInt8". Int32 is what remains at the end.
    if (name.rfind("UInt8", 0) == 0)
      written = out.u8;
    else if (name.rfind("Int8", 0) == 0)
      written = out.i8;
    else if (name.rfind("UInt16", 0) == 0)
      written = out.u16;
    else if (name.rfind("Int16", 0) == 0)
      written = out.i16;
    else if (name.rfind("UInt32", 0) == 0)
      written = out.u32;
    else
      written = out.i32;
    EXPECT_EQ(written, c.Written);
  }
}

TEST(DataConvertersTest, FitBCDToScale) {
  // The values count ten-thousandths: 12345 is 1.2345, and with scale 2 it becomes 1.23, stored as
  // 12300. Digits are cut toward zero, not rounded. Length and scale both 0 mean no limit, while
  // length 0 with scale 1 still cuts to one place.
  struct {
    int64_t Value;
    int DestLen, DestScale;
    TConvertStatus Status;
    int64_t Stored;  // with the ignore flag
  } cases[] = {
      {12345, 10, 2, csInvalidValueScale, 12300},
      {-12345, 10, 2, csInvalidValueScale, -12300},
      {12300, 10, 2, csSuccess, 12300},
      {12345, 10, 0, csInvalidValueScale, 10000},
      {12345, 10, 3, csInvalidValueScale, 12340},
      {12345, 10, 4, csSuccess, 12345},
      {12345, 0, 0, csSuccess, 12345},
      {12345, 0, 1, csInvalidValueScale, 12000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Value) + " scale " + std::to_string(c.DestScale));
    int64_t dest = 7;
    EXPECT_EQ(TDataConverters::FitBCDToScale(c.Value, &dest, c.DestLen, c.DestScale, false),
              c.Status);
    // The 7 set beforehand shows whether anything was written. Without the ignore flag a value
    // that would lose digits leaves it alone.
    EXPECT_EQ(dest, c.Status == csSuccess ? c.Stored : 7);
    EXPECT_EQ(TDataConverters::FitBCDToScale(c.Value, &dest, c.DestLen, c.DestScale, true),
              c.Status);
    EXPECT_EQ(dest, c.Stored);
  }
}

TEST(DataConvertersTest, ExtendedToBCDValue) {
  int64_t dest = 0;
  EXPECT_EQ(TDataConverters::ExtendedToBCDValue(1.23456L, &dest, 0, 0, false), csFractionTruncated);
  EXPECT_EQ(dest, 0);
  EXPECT_EQ(TDataConverters::ExtendedToBCDValue(1.23456L, &dest, 0, 0, true), csFractionTruncated);
  // 1.23456 times 10000 is 12345.6, and the fraction is dropped rather than rounded up to 12346.
  EXPECT_EQ(dest, 12345);
  EXPECT_EQ(TDataConverters::ExtendedToBCDValue(-2.5L, &dest, 0, 0, false), csSuccess);
  EXPECT_EQ(dest, -25000);
  // The first status stands over the scale fit's.
  EXPECT_EQ(TDataConverters::ExtendedToBCDValue(1.23456L, &dest, 10, 2, true), csFractionTruncated);
  EXPECT_EQ(dest, 12300);
  // 1.2345 fits into four places exactly, so the first step reports nothing and the status of the
  // scale fit comes through.
  EXPECT_EQ(TDataConverters::ExtendedToBCDValue(1.2345L, &dest, 10, 2, true), csInvalidValueScale);
  // 1e15 times 10000 is 1e19, more than a signed 64-bit integer can hold, which ends near 9.22e18.
  EXPECT_EQ(TDataConverters::ExtendedToBCDValue(1e15L, &dest, 0, 0, false), csValueOutOfRange);
  EXPECT_EQ(TDataConverters::ExtendedToBCDValue(-1e15L, &dest, 0, 0, true), csValueOutOfRange);
  // The bound is not the smallest 64-bit integer but a value ending in 0000, which is a whole
  // number in units of ten-thousandths.
  EXPECT_EQ(dest, -9223372036854770000LL);
  EXPECT_EQ(TDataConverters::ExtendedToBCDValue(INFINITY, &dest, 0, 0, true), csValueOutOfRange);
  EXPECT_EQ(dest, 9223372036854770000LL);
  EXPECT_EQ(TDataConverters::ExtendedToBCDValue(NAN, &dest, 0, 0, false), csValueOutOfRange);
  // Still the value from the infinity above: NaN without the ignore flag writes nothing, and with
  // it a zero.
  EXPECT_EQ(dest, 9223372036854770000LL);
  EXPECT_EQ(TDataConverters::ExtendedToBCDValue(NAN, &dest, 0, 0, true), csValueOutOfRange);
  EXPECT_EQ(dest, 0);
}

TEST(DataConvertersTest, FitFMTBCD) {
  // Precision counts all digits, so 4 with scale 1 leaves three before the point and 999.9 as the
  // largest value. With the ignore flag excess places are cut first and the length is checked
  // after that, which is why 1234.56 ends with another status. Scale -1 sets no limit on the
  // places.
  struct {
    const char* Value;
    int Precision, Scale;
    TConvertStatus Status;  // without the ignore flag: nothing is written
    TConvertStatus IgnoredStatus;
    const char* Stored;  // with the ignore flag
  } cases[] = {
      {"12345.6", 4, 1, csValueOutOfRange, csValueOutOfRange, "999.9"},
      {"-12345.6", 4, 1, csValueOutOfRange, csValueOutOfRange, "-999.9"},
      {"123.45", 4, 1, csInvalidValueScale, csInvalidValueScale, "123.4"},
      {"-123.45", 4, 1, csInvalidValueScale, csInvalidValueScale, "-123.4"},
      // Cut to 1234.5 first, then still too long.
      {"1234.56", 4, 1, csInvalidValueScale, csValueOutOfRange, "999.9"},
      {"123.4", 4, 1, csSuccess, csSuccess, "123.4"},
      {"12345", 3, 0, csValueOutOfRange, csValueOutOfRange, "999"},
      {"0.001", 3, 3, csSuccess, csSuccess, "0.001"},
      // Trailing zeros of the integer part need room too.
      {"1200", 2, 0, csValueOutOfRange, csValueOutOfRange, "99"},
      {"12", 2, 2, csValueOutOfRange, csValueOutOfRange, "0.99"},
      {"0.5", 1, 1, csSuccess, csSuccess, "0.5"},
      {"5", 0, 2, csValueOutOfRange, csValueOutOfRange, "0"},
      {"123.45", 4, -1, csValueOutOfRange, csValueOutOfRange, "9999"},
      {"12.5", 4, -1, csSuccess, csSuccess, "12.5"},
      {"123456789.123", 0, 0, csSuccess, csSuccess, "123456789.123"},  // no destination shape
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Value) + " to " + std::to_string(c.Precision) + "," +
                 std::to_string(c.Scale));
    const TBcd value = StrToBcd(c.Value);
    TBcd dest = StrToBcd("42");
    // The statuses are compared as integers so that a failure prints plain numbers.
    EXPECT_EQ(int(TDataConverters::FitFMTBCD(value, &dest, c.Precision, c.Scale, false)),
              int(c.Status));
    // The 42 set above must still be there whenever the value was refused.
    EXPECT_EQ(BcdToStr(dest), c.Status == csSuccess ? c.Stored : "42");
    EXPECT_EQ(int(TDataConverters::FitFMTBCD(value, &dest, c.Precision, c.Scale, true)),
              int(c.IgnoredStatus));
    EXPECT_EQ(BcdToStr(dest), c.Stored);
  }
  // A destination without digits becomes a zero of 8 digits, 2 places.
  TBcd dest;
  TDataConverters::FitFMTBCD(StrToBcd("5"), &dest, 0, 2, true);
  EXPECT_EQ(dest.Precision, 8);
  EXPECT_EQ(BcdScale(dest), 2);
}

TEST(DataConvertersTest, ChangeDecimalSeparator) {
  EXPECT_EQ(TDataConverters::ChangeDecimalSeparator("1.5", ','), "1,5");
  // Just the first separator found is replaced, be it a point or a comma; the second comma stays.
  EXPECT_EQ(TDataConverters::ChangeDecimalSeparator("1,5,6", '.'), "1.5,6");
  EXPECT_EQ(TDataConverters::ChangeDecimalSeparator("15", ','), "15");
  // The settings belong to the whole process. The scope puts them back at the end of the test, so
  // the comma does not reach other tests.
  TFormatSettingsScope scope;
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(TDataConverters::ChangeDecimalSeparator("2.25"), "2,25");
}

// ---------------------------------------------------------------------------
// Booleans and dates

TEST(DataConvertersTest, Booleans) {
  EXPECT_EQ(TDataConverters::BoolToString(-1), "True");
  EXPECT_EQ(TDataConverters::BoolToString(5), "True");
  EXPECT_EQ(TDataConverters::BoolToString(0), "False");
  // True is stored as -1, and any number other than zero counts as true, so "2.5" is accepted.
  // "yes" and the empty text are errors and give false when errors are ignored.
  struct {
    const char* Text;
    TConvertStatus Status;
    int16_t Written;
  } cases[] = {
      {" true ", csSuccess, -1}, {"FALSE", csSuccess, 0},           {"0", csSuccess, 0},
      {"2.5", csSuccess, -1},    {"yes", csInvalidBooleanValue, 0}, {"", csInvalidBooleanValue, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    int16_t dest = 99;
    EXPECT_EQ(TDataConverters::StringToBool(c.Text, &dest, false), c.Status);
    EXPECT_EQ(dest, c.Status == csSuccess ? c.Written : 99);
    dest = 99;
    EXPECT_EQ(TDataConverters::StringToBool(c.Text, &dest, true), c.Status);
    EXPECT_EQ(dest, c.Written);
  }
}

TEST(DataConvertersTest, DayNumbersAndTimesMatchPython) {
  // Python's date.toordinal() counts days from 0001-01-01 = 1, as day numbers do.
  const char* texts[] = {"0001-01-01 00:00:00.001", "1899-12-30 23:59:59.999",
                         "1900-03-01 12:00",        "2000-02-29 06:07:08",
                         "2020-01-20 00:00:00",     "9999-12-31 18:00:30.5"};
  std::string script = "from datetime import datetime\nfor t in [";
  for (const char* t : texts) script += std::string("'") + t + "',";
  script +=
      "]:\n"
      "  v = datetime.fromisoformat(t)\n"
      "  ms = ((v.hour * 60 + v.minute) * 60 + v.second) * 1000 + v.microsecond // 1000\n"
      "  print(v.date().toordinal(), ms)\n";
  const std::vector<std::string> answers = test::RunPython(script);
  ASSERT_EQ(answers.size(), std::size(texts));
  for (size_t i = 0; i < std::size(texts); ++i) {
    const char* t = texts[i];
    SCOPED_TRACE(t);
    long long expectedDay = -1, expectedMs = -1;
    std::istringstream(answers[i]) >> expectedDay >> expectedMs;
    int32_t day = 0, ms = 0;
    const TConvertStatus dateStatus = TDataConverters::StringToDate(t, "yyyy-mm-dd", day, false);
    // A time of day that is not zero is reported as lost, yet the day itself is written, even
    // without the ignore flag.
    EXPECT_EQ(int(dateStatus), int(expectedMs != 0 ? csDataTruncated : csSuccess));
    EXPECT_EQ(day, expectedDay);
    // The reverse case is silent: the date in the text is dropped and the status is still success.
    EXPECT_EQ(int(TDataConverters::StringToTime(t, "", ms, false)), int(csSuccess));
    EXPECT_EQ(ms, expectedMs);
  }
}

TEST(DataConvertersTest, StringToDateAndTime) {
  // Day numbers count from 0001-01-01 = 1, as Python's date.toordinal().
  int32_t day = 0;
  EXPECT_EQ(TDataConverters::StringToDate("2020-01-20", "yyyy-mm-dd", day, false), csSuccess);
  EXPECT_EQ(day, 737444);
  day = 0;
  EXPECT_EQ(TDataConverters::StringToDate(" 20.01.2020 ", "dd.mm.yyyy", day, false), csSuccess);
  EXPECT_EQ(day, 737444);
  day = 0;
  EXPECT_EQ(TDataConverters::StringToDate("2020-01-20 10:30", "yyyy-mm-dd", day, false),
            csDataTruncated);
  EXPECT_EQ(day, 737444);
  day = 1;
  // The text does not match the format, so this is an error and not a truncation, and the day
  // keeps its earlier value of 1.
  EXPECT_EQ(TDataConverters::StringToDate("20/01/2020", "yyyy-mm-dd", day, false),
            csInvalidDateTimeValue);
  EXPECT_EQ(day, 1);
  EXPECT_EQ(TDataConverters::StringToDate("nonsense", "", day, true), csInvalidDateTimeValue);
  // With errors ignored the result is the day number of date zero, not 0 or 1.
  EXPECT_EQ(day, DateDelta);
  EXPECT_EQ(TDataConverters::StringToDate("2020-01-20", "", day, false), csSuccess);
  EXPECT_EQ(day, 737444);

  int32_t ms = -1;
  EXPECT_EQ(TDataConverters::StringToTime("10:30:15", "hh:nn:ss", ms, false), csSuccess);
  // 10 hours, 30 minutes and 15 seconds are 37815 seconds, counted in milliseconds from midnight.
  EXPECT_EQ(ms, 37815000);
  EXPECT_EQ(TDataConverters::StringToTime("2020-01-20 00:00:01.5", "", ms, false), csSuccess);
  EXPECT_EQ(ms, 1500);
  ms = -1;
  EXPECT_EQ(TDataConverters::StringToTime("25:00", "hh:nn", ms, false), csInvalidDateTimeValue);
  EXPECT_EQ(ms, -1);
  EXPECT_EQ(TDataConverters::StringToTime("25:00", "hh:nn", ms, true), csInvalidDateTimeValue);
  EXPECT_EQ(ms, 0);

  TDateTime value;
  ASSERT_TRUE(TDataConverters::StringToDateTime("20.01.2020 10:30", "dd.mm.yyyy hh:nn", value));
  // A date-time is a number of days with the time of day as its fraction, so date and time can
  // simply be added.
  EXPECT_DOUBLE_EQ(value, EncodeDate(2020, 1, 20) + EncodeTime(10, 30, 0, 0));
  EXPECT_FALSE(TDataConverters::StringToDateTime("20.01.2020", "yyyy-mm-dd", value));
  // A parse with a format leaves the process settings alone.
  EXPECT_EQ(FormatSettings().ShortDateFormat, DefaultFormatSettings().ShortDateFormat);
  EXPECT_EQ(FormatSettings().DateSeparator, DefaultFormatSettings().DateSeparator);
}

TEST(DataConvertersTest, ShortenDateTimeFormat) {
  // The format is shortened to the length of the destination, and a separator left at the end goes
  // too: 8 gives "hh:nn:ss" without the point. An AM/PM marker that does not fit is dropped with
  // the blank before it. The date format "yyyy-mm-dd" stays whole even for length 4.
  struct {
    const char* Format;
    int DestLen;
    const char* Expected;
  } cases[] = {
      {"hh:nn:ss.zzz", 8, "hh:nn:ss"},    {"hh:nn:ss.zzz", 12, "hh:nn:ss.zzz"},
      {"hh:nn:ss.zzz", 10, "hh:nn:ss.z"}, {"hh:nn AM/PM", 5, "hh:nn"},
      {"hh:nn AMPM", 5, "hh:nn"},         {"hh:nn A/P", 5, "hh:nn"},
      {"yyyy-mm-dd", 4, "yyyy-mm-dd"},    {"zzz", 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TDataConverters::ShortenDateTimeFormat(c.Format, c.DestLen), c.Expected)
        << c.Format << " for " << c.DestLen;
}

TEST(DataConvertersTest, ValidateSQLTimeStamp) {
  const TSQLTimeStamp zeroDate = MakeSQLTimeStamp(1899, 12, 30, 0, 0, 0);
  // A date of all zeros means a time alone and is valid, while a date with just its day missing is
  // not. 1900 is no leap year but 2000 is, as only centuries divisible by 400 are. The fractions
  // may have any of the values tried here.
  struct {
    const char* Name;
    TSQLTimeStamp Value;
    bool Valid;
  } cases[] = {
      {"2019-02-29", MakeSQLTimeStamp(2019, 2, 29, 0, 0, 0), false},
      {"2020-02-29", MakeSQLTimeStamp(2020, 2, 29, 0, 0, 0), true},
      {"1900-02-29", MakeSQLTimeStamp(1900, 2, 29, 0, 0, 0), false},
      {"2000-02-29", MakeSQLTimeStamp(2000, 2, 29, 0, 0, 0), true},
      {"time only", MakeSQLTimeStamp(0, 0, 0, 12, 30, 0), true},
      {"all zero with fractions", MakeSQLTimeStamp(0, 0, 0, 0, 0, 0, 999999), true},
      {"day missing", MakeSQLTimeStamp(2020, 1, 0, 0, 0, 0), false},
      {"month 13", MakeSQLTimeStamp(2020, 13, 1, 0, 0, 0), false},
      {"hour 24", MakeSQLTimeStamp(2020, 1, 1, 24, 0, 0), false},
      {"second 60", MakeSQLTimeStamp(0, 0, 0, 0, 0, 60), false},
      {"fractions unchecked", MakeSQLTimeStamp(2020, 1, 1, 1, 1, 1, 5000000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSQLTimeStamp dest;
    EXPECT_EQ(TDataConverters::ValidateSQLTimeStamp(c.Value, &dest),
              c.Valid ? csSuccess : csInvalidSQLTimeStampValue);
    // There is no ignore flag, and the destination is written in both cases: an invalid value is
    // replaced by 1899-12-30 at midnight.
    EXPECT_EQ(dest, c.Valid ? c.Value : zeroDate);
  }
}

}  // namespace
}  // namespace vex
