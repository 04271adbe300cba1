// Filter and constraint expressions: filter texts with comparisons, LIKE,
// IN, BETWEEN, NULL, LOWER/UPPER and bracketed names evaluated over a record
// list; parse errors; the decimal separator of the locale; LikeMatch with
// escapes; field and record constraints.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DateUtils.h"
#include "Exceptions.h"
#include "FormatSettings.h"
#include "MemData.h"
#include "RecordStorageSupport.h"

namespace vex {
namespace {

using test::TRecBuf;
using test::TTestData;

// Date and Note carry their own null markers because a plain struct has none; 0 is free for Date
// since every dated row below lies in 2019 or later.
struct TRow {
  int32_t Code;
  const char* Name;
  double Price;
  bool Flag;
  double Date;       // 0: null
  const char* Note;  // nullptr: null
};

// A record list opened and filled in its constructor, so a test that declares one starts with the
// same seven records. CODE runs from 1 to 7 in the order of appending, which lets an expected list
// be read as row numbers.
class TFilterData : public TTestData {
 public:
  TFilterData()
      : TTestData({{"CODE", dtInt32},
                   {"NAME", dtAStr, 20},
                   {"PRICE", dtFloat},
                   {"FLAG", dtBool},
                   {"ORDER DATE", dtDateTime},
                   {"NOTE", dtAStr, 20}}) {
    Open();
    // The names carry the hard cases: "abc" and "ABC" differ only in case, "A*" and "a_c" hold
    // wildcard characters as plain text, and "Bob's" holds a quote. Only row 1 has a null NOTE and
    // only row 4 a null ORDER DATE. Changing a value here shifts the expected codes of several
    // tests.
    const TRow rows[] = {
        {1, "Apple", 1.5, true, EncodeDate(2020, 2, 1), nullptr},
        {2, "apricot", -2, false, EncodeDate(2020, 3, 1), "x"},
        {3, "A*", 0, true, EncodeDate(2021, 1, 1), "z"},
        {4, "a_c", 10, false, 0, "y"},
        {5, "abc", 2.5, false, EncodeDate(2019, 5, 5), "w"},
        {6, "ABC", 3, true, EncodeDate(2019, 5, 6), "v"},
        {7, "Bob's", 4, false, EncodeDate(2019, 5, 7), "u"},
    };
    for (const TRow& row : rows) {
      TRecBuf rec(*this);
      PutField(F("CODE"), rec, &row.Code);
      PutField(F("NAME"), rec, row.Name);
      PutField(F("PRICE"), rec, &row.Price);
      // PutField takes an address, so the flag is widened into a 16-bit variable first instead of
      // passing the address of the struct's bool.
      const uint16_t flag = row.Flag ? 1 : 0;
      PutField(F("FLAG"), rec, &flag);
      if (row.Date != 0) {
        // The eight bytes of the double go straight to the field's place in the record buffer.
        // This path bypasses PutField, so the null mark has to be cleared by hand on the next
        // line.
        std::memcpy(static_cast<char*>(rec.Get()) + F("ORDER DATE")->Offset(), &row.Date, 8);
        SetNull(F("ORDER DATE"), rec, false);
      } else {
        SetNull(F("ORDER DATE"), rec, true);
      }
      if (row.Note != nullptr)
        PutField(F("NOTE"), rec, row.Note);
      else
        SetNull(F("NOTE"), rec, true);
      AppendRecord(rec);
    }
  }

  // Installs the text, lets the list re-evaluate its records, then walks them from the start and
  // collects the CODE of each visible one. The filter stays set after the return, so a caller can
  // still inspect the parsed expression or change an option before the next call.
  std::vector<int32_t> Filtered(const std::string& text) {
    SetFilterText(text);
    FilterUpdated();
    std::vector<int32_t> codes;
    SetToBegin();
    TRecBuf rec(*this, false);
    // The end is known only after a read has failed to find a record, so the loop reads first and
    // tests Eof before using the buffer.
    for (GetNextRecord(rec); !Eof(); GetNextRecord(rec)) {
      int32_t code;
      std::memcpy(&code, static_cast<char*>(rec.Get()) + F("CODE")->Offset(), 4);
      codes.push_back(code);
    }
    // RecordCount must agree with the walk: filtered-out records may not be counted.
    EXPECT_EQ(RecordCount(), static_cast<int>(codes.size()));
    return codes;
  }
};

using TCodes = std::vector<int32_t>;

TEST(FilterExpression, FilterTextsSelectTheirRecords) {
  struct TCase {
    const char* Text;
    TCodes Expected;
  };
  // Equality treats a trailing star as a wildcard and respects case, so 'A*' finds Apple, A* and
  // ABC but not apricot. In LIKE a bare underscore stands for one character, while the escaped one
  // finds only "a_c". A doubled quote is one quote. Comparing with NULL selects nothing. AND binds
  // tighter than OR: "CODE = 1 OR CODE = 2 AND PRICE < 0" keeps row 1 despite its price of 1.5;
  // grouped the other way it would give only row 2.
  const TCase cases[] = {
      {"CODE = 2", {2}},
      {"code <> 2 and code < 4", {1, 3}},
      {"NAME = 'A*'", {1, 3, 6}},
      {"NAME LIKE 'a\\_c'", {4}},
      {"NAME LIKE 'a_c'", {4, 5}},
      {"NAME NOT LIKE 'a%'", {1, 3, 6, 7}},
      {"NAME = 'Bob''s'", {7}},
      {"CODE IN (1, 2.5, 'x')", {1}},
      {"CODE NOT IN (1,2,3)", {4, 5, 6, 7}},
      {"CODE IN (-1, +2)", {2}},
      {"CODE BETWEEN 2 AND 4", {2, 3, 4}},
      {"CODE NOT BETWEEN 2 AND 4", {1, 5, 6, 7}},
      {"NOTE IS NULL", {1}},
      {"NOTE IS NOT NULL", {2, 3, 4, 5, 6, 7}},
      {"PRICE > NULL", {}},
      {"PRICE > -1.5", {1, 3, 4, 5, 6, 7}},
      {"PRICE >= 2.5", {4, 5, 6, 7}},
      {"LOWER(NAME) = 'abc'", {5, 6}},
      {"NAME = UPPER('abc')", {6}},
      {"[ORDER DATE] > '2020-02-15'", {2, 3}},
      {"[ORDER DATE] IS NULL", {4}},
      {"FLAG = TRUE", {1, 3, 6}},
      {"FLAG <> TRUE", {2, 4, 5, 7}},
      {"(CODE = 1 OR CODE = 2) AND NOT PRICE < 0", {1}},
      {"CODE = 1 OR CODE = 2 AND PRICE < 0", {1, 2}},
      {"TRUE", {1, 2, 3, 4, 5, 6, 7}},
      {"NOT (FALSE)", {1, 2, 3, 4, 5, 6, 7}},
  };
  // One record list serves all the cases, so each text also has to replace the filter of the case
  // before it.
  TFilterData data;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(data.Filtered(c.Text), c.Expected);
  }
  // An empty text removes the filter: all seven rows return and no expression remains.
  EXPECT_EQ(data.Filtered(""), (TCodes{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(data.HasFilterExpression());
}

TEST(FilterExpression, OptionsChangeTheMatch) {
  TFilterData data;
  // Without partial compare the star in an equality is an ordinary character, which leaves only
  // the row named "A*". The percent sign of LIKE keeps its meaning.
  data.SetFilterNoPartialCompare(true);
  EXPECT_EQ(data.Filtered("NAME = 'A*'"), (TCodes{3}));
  EXPECT_EQ(data.Filtered("NAME LIKE 'A%'"), (TCodes{1, 3, 6}));
  data.SetFilterNoPartialCompare(false);
  // Case is now ignored by LIKE and by IN alike: 'ap%' finds both Apple and apricot, and 'abc' in
  // the list finds rows 5 and 6.
  data.SetFilterCaseInsensitive(true);
  EXPECT_EQ(data.Filtered("NAME LIKE 'ap%'"), (TCodes{1, 2}));
  EXPECT_EQ(data.Filtered("NAME IN ('abc', 'apple')"), (TCodes{1, 5, 6}));
}

TEST(FilterExpression, InListKeepsNumberKinds) {
  TFilterData data;
  // The codes are ignored; the call is made for the parsed expression it leaves behind.
  data.Filtered("CODE IN (1, 2.5, 'x')");
  TExpressionNode* root = data.FilterExpression();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->NodeType, ntIn);
  // The parser gathers the list into one Variant array on the right operand. Indexes start at 0,
  // so a high bound of 2 means three elements, each with the kind its literal had: integer,
  // double, string.
  const Variant& list = root->RightOperand->Value;
  ASSERT_EQ(list.HighBound(), 2);
  EXPECT_EQ(list.GetElement({0}).VType(), varInt64);
  EXPECT_EQ(list.GetElement({1}).VType(), varDouble);
  EXPECT_DOUBLE_EQ(list.GetElement({1}).ToDouble(), 2.5);
  EXPECT_TRUE(list.GetElement({2}).IsStr());
}

// Numbers outside an IN list are read with the locale's decimal separator.
TEST(FilterExpression, CommaLocaleReadsCommaDecimals) {
  TFormatSettingsScope scope;
  FormatSettings().DecimalSeparator = ',';
  TFilterData data;
  // "1,5" is read as the single number 1.5, so row 1, priced exactly 1.5, is left out by the
  // strict comparison.
  EXPECT_EQ(data.Filtered("PRICE > 1,5"), (TCodes{4, 5, 6, 7}));
  // Inside an IN list the comma separates elements, so the point stays the decimal sign there
  // whatever the locale says.
  EXPECT_EQ(data.Filtered("PRICE IN (1.5)"), (TCodes{1}));
  try {
    // With a comma locale the point cannot continue the number, and the leftover text makes the
    // parse fail.
    data.Filtered("PRICE > 1.5");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Illegal filter expression");
  }
}

TEST(FilterExpression, BadTextsRaiseAndLeaveNoExpression) {
  struct TCase {
    const char* Text;
    const char* Message;
  };
  // Syntax errors share one message, while an unknown field is reported by name, without its
  // brackets. The NOT BETWEEN case shows that a field is refused as a lower bound.
  const TCase cases[] = {
      {"NAME =", "Illegal filter expression"},
      {"CODE = 1)", "Illegal filter expression"},
      {"(CODE = 1", "Illegal filter expression"},
      {"CODE IN ()", "Illegal filter expression"},
      {"CODE IN 1", "Illegal filter expression"},
      {"CODE IS 1", "Illegal filter expression"},
      {"CODE BETWEEN 1", "Illegal filter expression"},
      {"CODE NOT BETWEEN CODE AND 2", "Illegal filter expression"},
      {"CODE ! 1", "Illegal filter expression"},
      {"NOPE = 1", "Field NOPE not found"},
      {"[NO SUCH] = 1", "Field NO SUCH not found"},
  };
  TFilterData data;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      // The error must come from setting the text itself; no record is read and FilterUpdated is
      // not called.
      data.SetFilterText(c.Text);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_FALSE(data.HasFilterExpression());
  }
}

TEST(FilterExpression, LikeMatchPatterns) {
  struct TCase {
    const char* Text;
    const char* Pattern;
    bool NoPartial;
    bool Expected;
  };
  // A star is a wildcard unless NoPartial is set, when it matches only itself. A backslash strips
  // the next underscore or percent of its meaning, and one at the very end of the pattern matches
  // a backslash. An empty pattern matches only an empty text, and "ab" does not match "abc": a
  // pattern must cover the whole text.
  const TCase cases[] = {
      {"abc", "abc", false, true},     {"abc", "ab", false, false},
      {"abc", "a%", false, true},      {"abc", "%c", false, true},
      {"abc", "%b%", false, true},     {"abc", "a*", false, true},
      {"a*", "a*", true, true},        {"abc", "a*", true, false},
      {"a*c", "a*c", true, true},      {"abc", "a_c", false, true},
      {"a_c", "a\\_c", false, true},   {"abc", "a\\_c", false, false},
      {"a%", "a\\%", false, true},     {"ab", "a\\%", false, false},
      {"", "", false, true},           {"", "%", false, true},
      {"abc", "", false, false},       {"ab", "abc", false, false},
      {"aXbXc", "a%b%c", false, true}, {"abd", "a%c", false, false},
      {"a\\", "a\\", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " / " + c.Pattern);
    EXPECT_EQ(LikeMatch(c.Text, c.Pattern, c.NoPartial), c.Expected);
  }
}

TEST(FilterExpression, FieldConstraintChecksTheValueBeingWritten) {
  TFilterData data;
  TFieldConstraint constraint(&data, "CODE > 0", "Code must be positive", data.F("CODE"), true);
  EXPECT_FALSE(constraint.ComplexConstraint());
  // From here on PutField evaluates the constraint against the value being written, so 5 is
  // accepted and -1 raises the constraint's own message.
  data.F("CODE")->SetCustomConstraint(&constraint);
  TRecBuf rec(data);
  const int32_t good = 5;
  EXPECT_NO_THROW(data.PutField(data.F("CODE"), rec, &good));
  const int32_t bad = -1;
  try {
    data.PutField(data.F("CODE"), rec, &bad);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Code must be positive");
  }
  // The field holds a pointer to a local object that is destroyed before data, so it is detached
  // while both still exist.
  data.F("CODE")->SetCustomConstraint(nullptr);

  // An alias stands for the constrained field; another field makes it complex.
  TFieldConstraint aliased(&data, "VALUE < 100", "too big", data.F("CODE"), true);
  EXPECT_FALSE(aliased.ComplexConstraint());
  // No column is called VALUE; the parser resolves the name to CODE, which is why the constraint
  // still counts as one over a single field.
  EXPECT_EQ(aliased.Expression()->LeftOperand->FieldDesc, data.F("CODE"));
  TFieldConstraint complex(&data, "CODE < PRICE", "cheap", data.F("CODE"), true);
  EXPECT_TRUE(complex.ComplexConstraint());
  try {
    // A constraint is parsed in its constructor, and a bad text is reported with a different
    // message from that of a filter.
    TConstraint broken(&data, "CODE <", "x", true);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Illegal constraint expression");
  }
  data.FreeComplexFields(rec, true);
}

TEST(FilterExpression, RecordConstraintsStopAtTheFirstViolation) {
  TFilterData data;
  // Record constraints are not tied to a field, so PutField accepts the bad values below. Only
  // CheckConstraints evaluates them, in the order they were added.
  data.Constraints().Add(new TConstraint(&data, "PRICE >= 0", "negative price", true));
  data.Constraints().Add(new TConstraint(&data, "CODE < 10", "code too large", true));
  TRecBuf rec(data);
  const int32_t code = 20;
  const double price = -1;
  data.PutField(data.F("CODE"), rec, &code);
  data.PutField(data.F("PRICE"), rec, &price);
  try {
    // Both rules are broken, 20 and -1, but only the message of the first is raised.
    data.CheckConstraints(rec, data.Constraints());
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "negative price");
  }
  const double fine = 1;
  data.PutField(data.F("PRICE"), rec, &fine);
  // With the price now 1 the first rule holds, and CODE 20 fails the second.
  EXPECT_THROW(data.CheckConstraints(rec, data.Constraints()), Exception);
  const int32_t small = 3;
  data.PutField(data.F("CODE"), rec, &small);
  EXPECT_NO_THROW(data.CheckConstraints(rec, data.Constraints()));
  data.FreeComplexFields(rec, true);
}

}  // namespace
}  // namespace vex
