// Component map rules: the field type table, rule text and its errors, the
// copy into provider rules, and streaming.
#include <gtest/gtest.h>

#include <string>

#include "Components.h"
#include "DAMapRules.h"
#include "Filer.h"
#include "Streams.h"

namespace vex {
namespace {

// Gives the database type names used in the rule texts their codes, so "Numeric" resolves to 2515.
// SetUp calls this before each fixture test, so the same entries are added again.
void RegisterTestTypes() {
  TDBTypeInfos& types = DBTypeInfos();
  types.Add(2501, "Char", true, false);
  types.Add(2515, "Numeric", true, true);
}

// Component rules with a small field type map; counts the change notices.
class TTestDAMapRules : public TDAMapRules {
 public:
  // FillCRMapRules puts these codes into the provider rules. A test that fills a provider from
  // another field type needs its own case here, or it gets dtUnknown.
  Word GetDataType(TFieldType fieldType) const override {
    switch (fieldType) {
      case ftInteger:
        return dtInt32;
      case ftString:
        return dtAStr;
      case ftDate:
        return dtDate;
      case ftBCD:
        return dtBCD;
      default:
        return dtUnknown;
    }
  }
  const TFieldTypeInfos& GetFieldTypeInfos() const override { return DAFieldTypeInfos(); }
  // Adding rules raises this too, so a test that measures one step sets it to zero just before
  // that step.
  int Changes = 0;

 protected:
  void RulesChanged() override { ++Changes; }
};

class TTestManager : public TConverterManager {
 public:
  // The format expected later on a date rule that was given none of its own.
  std::string GetDateFormat() const override { return "dd.mm.yyyy"; }
};

class TTestCRMapRules : public TCRMapRules {
 public:
  TConverterManager* GetConverterManager() const override {
    // One manager is shared by all provider rule sets and lives until the process ends, so the
    // returned pointer stays valid.
    static TTestManager manager;
    return &manager;
  }
};

class DAMapRulesTest : public testing::Test {
 protected:
  void SetUp() override { RegisterTestTypes(); }
  // GoogleTest builds a new fixture for each test, so every test starts with an empty rule set.
  TTestDAMapRules Rules;
};

// Returns the message of a thrown Exception, or "no error" when the action completes. Exceptions
// of other types pass through to the test framework.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

TEST(FieldTypeInfosTest, Table) {
  const TFieldTypeInfos& table = DAFieldTypeInfos();
  // Stops the test on a wrong count, since the index 25 used below is the last valid one.
  ASSERT_EQ(table.Count(), 26);
  EXPECT_EQ(table.GetTypeInfo(0)->Name(), "Boolean");
  EXPECT_EQ(table.GetTypeInfo(25)->FieldType(), ftGuid);
  // The lookup by name ignores surrounding spaces and letter case.
  EXPECT_EQ(table.FindTypeInfo(" fmtbcd ")->FieldType(), ftFMTBcd);
  EXPECT_EQ(table.FindTypeInfo(ftWideString)->Name(), "WideString");
  EXPECT_TRUE(table.FindTypeInfo(ftBCD)->Scale());
  EXPECT_FALSE(table.FindTypeInfo(ftString)->Scale());
  // A type outside the table yields a null pointer by code and by name alike, so callers must test
  // the result before using it.
  EXPECT_EQ(table.FindTypeInfo(ftAutoInc), nullptr);
  EXPECT_EQ(table.FindTypeInfo("AutoInc"), nullptr);
  struct {
    const char* Name;
    TFieldType Type;
    // A length or scale of -1 means that none was given, which is why "Integer" passes with -1 and
    // fails with 10.
    int Length, Scale;
    const char* Message;
  } cases[] = {
      {"undefined", ftUnknown, -1, -1, "Field type is not defined"},
      {"not in the table", ftAutoInc, -1, -1, "Unsupported field type: 14"},
      {"library code", static_cast<TFieldType>(99), -1, -1, "Unsupported field type: 99"},
      {"length", ftInteger, 10, -1, "Length cannot be specified for the \"Integer\" field type"},
      {"scale", ftString, 10, 2, "Scale cannot be specified for the \"String\" field type"},
      {"allowed", ftBCD, 10, 2, "allowed"},
      {"nothing given", ftInteger, -1, -1, "allowed"},
  };
  for (const auto& c : cases) {
    // Check returns its error instead of throwing it; an empty result means the combination is
    // allowed.
    auto error = table.Check(c.Type, c.Length, c.Scale);
    EXPECT_EQ(error ? error->Message() : std::string("allowed"), c.Message) << c.Name;
  }
}

TEST_F(DAMapRulesTest, RuleTexts) {
  struct {
    const char* Text;
    const char* FieldName;
    // 0 marks a rule that selects by field name, while a rule for a database type has an empty
    // field name instead.
    Word DBType;
    // A bound that is omitted or written as ANY becomes -1, each side on its own: "any..2" gives
    // -1 and 2. A real bound of 0, as in "0..0", therefore stays distinct from no bound.
    int LengthMin, LengthMax, ScaleMin, ScaleMax;
    TFieldType FieldType;
    int FieldLength, FieldScale;
    bool IgnoreErrors;
    const char* Format;
  } cases[] = {
      {"Numeric(1..9, 0..0) -> Integer", "", 2515, 1, 9, 0, 0, ftInteger, -1, -1, false, ""},
      {"[Order Date] -> String(20), 'dd.mm.yyyy', IgnoreErrors", "Order Date", 0, -1, -1, -1, -1,
       ftString, 20, -1, true, "dd.mm.yyyy"},
      {"Numeric(ANY..ANY) -> BCD(ANY, 4)", "", 2515, -1, -1, -1, -1, ftBCD, -1, 4, false, ""},
      {"char -> widestring", "", 2501, -1, -1, -1, -1, ftWideString, -1, -1, false, ""},
      {"  Numeric ( 10 .. 20 , any..2 ) - > FMTBCD ( 30 , 8 )  ", "", 2515, 10, 20, -1, 2, ftFMTBcd,
       30, 8, false, ""},
      {"[A]->Date,'yyyy',ignoreerrors", "A", 0, -1, -1, -1, -1, ftDate, -1, -1, true, "yyyy"},
      {"[A] -> Date, IGNOREERRORS", "A", 0, -1, -1, -1, -1, ftDate, -1, -1, true, ""},
      {"[A] -> Date, 'yyyy'", "A", 0, -1, -1, -1, -1, ftDate, -1, -1, false, "yyyy"},
      {"[Not Or] -> Memo;", "Not Or", 0, -1, -1, -1, -1, ftMemo, -1, -1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // The rule set is reused for all cases, so it is emptied to keep the rule under test at index
    // 0.
    Rules.Clear();
    Rules.AddRule(std::string_view(c.Text));
    ASSERT_EQ(Rules.Count(), 1);
    const TDAMapRule* r = Rules.Items(0);
    EXPECT_EQ(r->FieldName(), c.FieldName);
    EXPECT_EQ(r->DBType(), c.DBType);
    EXPECT_EQ(r->DBLengthMin(), c.LengthMin);
    EXPECT_EQ(r->DBLengthMax(), c.LengthMax);
    EXPECT_EQ(r->DBScaleMin(), c.ScaleMin);
    EXPECT_EQ(r->DBScaleMax(), c.ScaleMax);
    EXPECT_EQ(r->FieldType(), c.FieldType);
    EXPECT_EQ(r->FieldLength(), c.FieldLength);
    EXPECT_EQ(r->FieldScale(), c.FieldScale);
    EXPECT_EQ(r->IgnoreErrors(), c.IgnoreErrors);
    EXPECT_EQ(r->Format(), c.Format);
  }
}

TEST_F(DAMapRulesTest, RuleTextErrors) {
  const std::string unexpectedEnd = "Unexpected end of data type map rule expression";
  // Builds the message for a wrong token. The arrow is read as two tokens, so a missing
  // parenthesis reports "-" as found, and "- >" with a space between is accepted.
  auto expected = [](const std::string& what, const std::string& found) {
    return "Expected \"" + what + "\" instead of \"" + found +
           "\" in data type map rule expression";
  };
  struct {
    const char* Text;
    std::string Message;
  } cases[] = {
      {"Numeric(1..9 -> Integer", expected(")", "-")},
      {"Nosuchtype -> Integer", "Unsupported database type: Nosuchtype"},
      {"Numeric -> Nosuchfield", "Unsupported field type: Nosuchfield"},
      {"Numeric", unexpectedEnd},
      {"Numeric ->", unexpectedEnd},
      {"Numeric -> ; [A] -> Date", unexpectedEnd},
      {"[Price", unexpectedEnd},
      {"[Price] > Integer", expected("-", ">")},
      {"[Price] - Integer", expected(">", "Integer")},
      {"Numeric(x..9) -> Integer", expected("Integer value", "x")},
      {"Numeric(1.5..9) -> Integer", expected("Integer value", "1.5")},
      {"Numeric(1,9) -> Integer", expected(".", ",")},
      {"Numeric(''..9) -> Integer", "Invalid data type map rule expression"},
      {"[A] -> Date, 'f', Other", expected("IgnoreErrors", "Other")},
      {"[A] -> Date, Other", expected("IgnoreErrors", "Other")},
      {"[A] -> Date,", unexpectedEnd},
      {"[A] -> String(10) x", expected("End of Rule", "x")},
      {"[A] -> String(10", unexpectedEnd},
      {"[A] -> Date, IgnoreErrors x", expected("End of Rule", "x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      // AddRules splits at semicolons, so "Numeric -> ; [A] -> Date" ends its first rule without a
      // field type and does not borrow one from the next.
      Rules.AddRules(c.Text);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test, so unknown type names must also raise EInvalidMapRuleExpression.
      ADD_FAILURE() << "no error";
    } catch (const EInvalidMapRuleExpression& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // Malformed text is an error even where invalid rules are dropped.
  Rules.SetIgnoreInvalidRules(true);
  EXPECT_THROW(Rules.AddRule(std::string_view("Numeric(1..9 -> Integer")),
               EInvalidMapRuleExpression);
}

TEST_F(DAMapRulesTest, RuleTextWithACommaDecimalSeparator) {
  TFormatSettingsScope scope;
  // With this separator "12,2" could pass for one decimal number. The rule must still split it
  // into the length limit 12 and the scale limit 2, and "10,4" into a length and a scale.
  FormatSettings().DecimalSeparator = ',';
  Rules.AddRule(std::string_view("Numeric(10..12,2..4) -> BCD(10,4)"));
  ASSERT_EQ(Rules.Count(), 1);
  EXPECT_EQ(Rules.Items(0)->DBLengthMax(), 12);
  EXPECT_EQ(Rules.Items(0)->DBScaleMin(), 2);
  EXPECT_EQ(Rules.Items(0)->FieldLength(), 10);
  EXPECT_EQ(Rules.Items(0)->FieldScale(), 4);
}

TEST_F(DAMapRulesTest, OneRuleOrAll) {
  const std::string text = "Numeric -> Integer; [B] -> String(5)";
  Rules.AddRule(std::string_view(text));
  // AddRule takes the first rule and leaves the text after the semicolon unread, without an error.
  EXPECT_EQ(Rules.Count(), 1);
  Rules.Clear();
  Rules.AddRules(text);
  ASSERT_EQ(Rules.Count(), 2);
  EXPECT_EQ(Rules.Items(1)->FieldName(), "B");
  // Empty or blank text adds no rule and raises no error, unlike a rule that is begun but not
  // finished.
  Rules.AddRule(std::string_view(""));
  Rules.AddRules("  ");
  EXPECT_EQ(Rules.Count(), 2);
}

TEST_F(DAMapRulesTest, InvalidRules) {
  EXPECT_EQ(MessageOf([&] { Rules.AddRule(std::string_view("Numeric -> Integer(10)")); }),
            "Length cannot be specified for the \"Integer\" field type");
  // A rejected rule is not left in the collection, as the count of 0 below confirms.
  EXPECT_THROW(Rules.AddDBTypeRule(2515, ftString, 10, 2, false, ""), EInvalidFieldTypeMapping);
  EXPECT_EQ(Rules.Count(), 0);
  Rules.SetIgnoreInvalidRules(true);
  Rules.AddRule(std::string_view("Numeric -> Integer(10)"));
  // With invalid rules ignored, a dropped rule is reported only by the null pointer, so a caller
  // must check it before setting anything on the result.
  EXPECT_EQ(Rules.AddDBTypeRule(2515, ftUnknown, false, ""), nullptr);
  EXPECT_EQ(Rules.Count(), 0);
}

TEST_F(DAMapRulesTest, AddByCalls) {
  // The position of the field type tells the overloads apart: numbers before it limit the database
  // length and scale, numbers after it set the field's own. Here 1..9 and 0..0 are limits, and the
  // field length stays -1.
  TDAMapRule* r = Rules.AddDBTypeRule(2515, 1, 9, 0, 0, ftInteger, false, "");
  EXPECT_EQ(r->DBLengthMax(), 9);
  EXPECT_EQ(r->DBScaleMin(), 0);
  EXPECT_EQ(r->FieldLength(), -1);
  r = Rules.AddDBTypeRule(2501, ftString, 30, false, "");
  EXPECT_EQ(r->FieldLength(), 30);
  EXPECT_EQ(r->DBLengthMin(), -1);
  // Here 10 and 20 limit the database length, while 12 is the length of the field.
  r = Rules.AddDBTypeRule(2515, 10, 20, ftBCD, 12, true, "fmt");
  EXPECT_EQ(r->DBLengthMin(), 10);
  EXPECT_EQ(r->FieldLength(), 12);
  EXPECT_TRUE(r->IgnoreErrors());
  EXPECT_EQ(r->Format(), "fmt");
  r = Rules.AddFieldNameRule("F", ftBCD, 10, 2, true, "x");
  EXPECT_EQ(r->DBType(), 0);
  EXPECT_EQ(r->FieldScale(), 2);
  EXPECT_EQ(Rules.Count(), 4);
  // A lower bound, because one addition may raise more than one notice.
  EXPECT_GE(Rules.Changes, 4);
}

TEST_F(DAMapRulesTest, FillCRMapRules) {
  Rules.AddRules(
      "Numeric(1..9, 0..0) -> Integer; [D] -> Date; [S] -> String(10), 'x', IgnoreErrors");
  TTestCRMapRules provider;
  // This earlier rule shows that filling replaces the provider's content: three rules remain
  // afterwards, not four.
  provider.AddRule("Old", 0, -1, -1, -1, -1, dtInt8, -1, -1, false, "");
  Rules.FillCRMapRules(provider);
  ASSERT_EQ(provider.Count(), 3);
  EXPECT_FALSE(provider.IgnoreInvalidRules());
  const TCRMapRule* numeric = provider.Items(0);
  EXPECT_EQ(numeric->DBType(), 2515);
  EXPECT_EQ(numeric->DBLengthMax(), 9);
  EXPECT_EQ(numeric->DataType(), dtInt32);
  // Added through the provider rules' AddRule: the date rule takes its manager's default format.
  EXPECT_EQ(provider.Items(1)->DataType(), dtDate);
  EXPECT_EQ(provider.Items(1)->Format(), "dd.mm.yyyy");
  EXPECT_EQ(provider.Items(2)->DataType(), dtAStr);
  EXPECT_EQ(provider.Items(2)->FieldLength(), 10);
  EXPECT_TRUE(provider.Items(2)->IgnoreErrors());
  EXPECT_EQ(provider.Items(2)->Format(), "x");

  // The provider rules check the database type: a rule without one and
  // without a field name passes the component's check only.
  Rules.AddDBTypeRule(0, ftInteger, false, "");
  // The component set does not ignore invalid rules yet, so the provider refuses the fourth rule
  // with an exception.
  EXPECT_THROW(Rules.FillCRMapRules(provider), EInvalidDBTypeMapping);
  Rules.SetIgnoreInvalidRules(true);
  Rules.FillCRMapRules(provider);
  // The flag travels with the rules, so the provider now drops the refused rule and keeps the
  // other three.
  EXPECT_TRUE(provider.IgnoreInvalidRules());
  EXPECT_EQ(provider.Count(), 3);
}

TEST_F(DAMapRulesTest, AssigningTellsTheTarget) {
  Rules.AddRules("Numeric -> Integer; [B] -> String(5)");
  TTestDAMapRules other;
  other.AddFieldNameRule("Gone", ftDate, false, "");
  // Adding "Gone" has already been counted, so the counter is cleared to see the notices of the
  // assignment alone.
  other.Changes = 0;
  Rules.AssignToRules(other);
  ASSERT_EQ(other.Count(), 2);
  EXPECT_EQ(other.Items(1)->FieldType(), ftString);
  EXPECT_EQ(other.Items(1)->FieldLength(), 5);
  EXPECT_GT(other.Changes, 0);

  other.Changes = 0;
  other.Items(0)->Assign(Rules.Items(1));
  EXPECT_EQ(other.Items(0)->FieldName(), "B");
  // Assigning a single item notifies the collection that holds the target, exactly once, although
  // several properties change.
  EXPECT_EQ(other.Changes, 1);
}

// A component that streams its rules as the published collection "DataTypeMap".
class TRulesHolder : public TComponent {
  VEX_CLASS(TRulesHolder, TComponent)

 public:
  explicit TRulesHolder(TComponent* owner) : TComponent(owner) {}
  TTestDAMapRules* DataTypeMap() const { return &FRules; }
  void GetPropertyList(TPropertyList& list) const override {
    TComponent::GetPropertyList(list);
    // The name given here identifies the collection in the stream, and the getter supplies the
    // object to write or to fill.
    list.AddObject<TRulesHolder>("DataTypeMap", &TRulesHolder::DataTypeMap);
  }

 private:
  // Mutable because the const getter hands out a pointer through which the rules are changed.
  mutable TTestDAMapRules FRules;
};

TEST_F(DAMapRulesTest, StreamsLibraryFieldTypesAsExtFieldType) {
  TRulesHolder holder(nullptr);
  holder.SetName("Holder1");
  holder.DataTypeMap()->AddFieldNameRule("Plain", ftString, 20, true, "fmt");
  TDAMapRule* ext = holder.DataTypeMap()->AddDBTypeRule(2515, 1, 9, ftInteger, false, "");
  // The code is set afterwards because adding a rule checks the type against the table, which has
  // no entry for 99.
  ext->SetFieldType(static_cast<TFieldType>(99));

  TStringStream out;
  WriteComponent(out, &holder);
  const std::string text = out.DataString();
  EXPECT_NE(text.find("FieldType = ftString"), std::string::npos) << text;
  EXPECT_NE(text.find("ExtFieldType = 99"), std::string::npos) << text;
  // The search includes the value because "FieldType = " alone would also match inside
  // "ExtFieldType = 99". The type first given to the rule must not appear.
  EXPECT_EQ(text.find("FieldType = ftInteger"), std::string::npos) << text;

  TRulesHolder copy(nullptr);
  TStringStream in(text);
  ReadComponent(in, copy);
  ASSERT_EQ(copy.DataTypeMap()->Count(), 2);
  const TDAMapRule* plain = copy.DataTypeMap()->Items(0);
  EXPECT_EQ(plain->FieldName(), "Plain");
  EXPECT_EQ(plain->FieldType(), ftString);
  EXPECT_EQ(plain->FieldLength(), 20);
  EXPECT_TRUE(plain->IgnoreErrors());
  EXPECT_EQ(plain->Format(), "fmt");
  const TDAMapRule* read = copy.DataTypeMap()->Items(1);
  // The code comes back as the ordinary field type, so a reader of the rule need not know which
  // property carried it.
  EXPECT_EQ(read->FieldType(), 99);
  EXPECT_EQ(read->DBType(), 2515);
  EXPECT_EQ(read->DBLengthMin(), 1);
  EXPECT_EQ(read->DBLengthMax(), 9);
  // The scale limits were never set, and -1 survives the round trip instead of becoming 0, which
  // would be a real limit.
  EXPECT_EQ(read->DBScaleMin(), -1);
}

}  // namespace
}  // namespace vex
