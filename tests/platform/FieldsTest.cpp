// Field classes over the vector-backed dataset: typed access and its
// errors, texts and display formats, value ranges, Null through Value, the
// native date and time forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "DataSet.h"
#include "DateUtils.h"
#include "FloatFormat.h"
#include "TempDir.h"
#include "VectorDataSet.h"

namespace vex {
namespace {

// Each test runs against one row that starts all Null and is already in edit state, so field
// writes need neither a new row nor a post. A write goes through a typed setter, Value or a native
// buffer, and is read back through another form of the same field to show the conversion. Formats,
// bounds, flags and handlers set on a field stay for the rest of that test, and some later checks
// build on them. Refusals are compared by their message text. The number formatter is also tested
// on its own, without a dataset.
class FieldsTest : public testing::Test {
 protected:
  void SetUp() override {
    Data.AddColumn("S", ftString, 8);
    Data.AddColumn("W", ftWideString, 8);
    Data.AddColumn("I", ftInteger);
    Data.AddColumn("SI", ftSmallint);
    Data.AddColumn("B8", ftByte);
    Data.AddColumn("L", ftLargeint);
    Data.AddColumn("F", ftFloat);
    Data.AddColumn("C", ftBCD);
    Data.AddColumn("BO", ftBoolean);
    Data.AddColumn("D", ftDate);
    Data.AddColumn("T", ftTime);
    Data.AddColumn("DT", ftDateTime);
    Data.AddColumn("BY", ftVarBytes, 4);
    Data.AddColumn("M", ftMemo);
    Data.AddColumn("WM", ftWideMemo);
    Data.AddColumn("WL", ftWideString, 200);
    // One Null for each of the 16 columns added above; a new column needs this count raised with
    // it.
    Data.SetRows({std::vector<Variant>(16, Variant::Null())});
    Data.Open();
    // Stays in edit state for the whole test; TearDown cancels the edit before closing, so nothing
    // is posted.
    Data.Edit();
  }
  void TearDown() override {
    Data.Cancel();
    Data.Close();
  }
  TField* F(const char* name) { return Data.FieldByName(name); }
  TVectorDataSet Data;
};

// Turns the outcome of an action into text, so that one comparison covers both whether it failed
// and why. Only Exception and its descendants are caught; anything else leaves the helper and
// fails the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

TEST_F(FieldsTest, EachTypeGetsItsDefaultClass) {
  struct Case {
    const char* name;
    const TMetaclass* cls;
  };
  const Case cases[] = {
      {"S", &TStringField::StaticClass()},    {"W", &TWideStringField::StaticClass()},
      {"I", &TIntegerField::StaticClass()},   {"SI", &TSmallintField::StaticClass()},
      {"B8", &TByteField::StaticClass()},     {"L", &TLargeintField::StaticClass()},
      {"F", &TFloatField::StaticClass()},     {"C", &TBCDField::StaticClass()},
      {"BO", &TBooleanField::StaticClass()},  {"D", &TDateField::StaticClass()},
      {"T", &TTimeField::StaticClass()},      {"DT", &TDateTimeField::StaticClass()},
      {"BY", &TVarBytesField::StaticClass()}, {"M", &TMemoField::StaticClass()},
      {"WM", &TWideMemoField::StaticClass()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the exact class, so a descendant in its place would fail here; the InheritsFrom
    // checks below cover the looser relation.
    EXPECT_EQ(F(c.name)->ClassType(), c.cls);
  }
  // Inheritance the callers test for.
  EXPECT_TRUE(F("SI")->InheritsFrom(&TIntegerField::StaticClass()));
  EXPECT_TRUE(F("WM")->InheritsFrom(&TBlobField::StaticClass()));
  EXPECT_TRUE(F("W")->InheritsFrom(&TStringField::StaticClass()));
  // A type without a field class answers null instead of raising, so callers have to check the
  // result. The types asked for here have no column in the fixture, which is why the mapping is
  // called directly.
  EXPECT_EQ(DefaultFieldClass(ftCursor), nullptr);
  EXPECT_EQ(DefaultFieldClass(ftAutoInc), &TAutoIncField::StaticClass());
  EXPECT_EQ(DefaultFieldClass(ftFixedChar), &TStringField::StaticClass());
  EXPECT_EQ(DefaultFieldClass(static_cast<TFieldType>(99)), nullptr);
}

TEST_F(FieldsTest, TypedAccessConvertsOrRaises) {
  struct Case {
    const char* field;
    std::function<void(TField*)> write;
    std::string text;
    std::function<void(TField*)> check;
  };
  // Sizes of wide fields count UTF-16 units, not UTF-8 bytes: W has size 8, so "Привет, мир" keeps
  // "Привет, ", 8 units that take 14 bytes in UTF-8. Currency is scaled by 10000, so 12.3456 has
  // the raw value 123456.
  const Case cases[] = {
      {"S", [](TField* f) { f->SetAsInteger(42); }, "42",
       [](TField* f) { EXPECT_EQ(f->AsInteger(), 42); }},
      {"S", [](TField* f) { f->SetAsString("abcdefghij"); }, "abcdefgh",  // cut at Size
       [](TField* f) { EXPECT_EQ(f->AsString().size(), 8u); }},
      {"W", [](TField* f) { f->SetAsString("Привет"); }, "Привет",
       [](TField* f) { EXPECT_EQ(f->AsWideString(), u"Привет"); }},
      {"W", [](TField* f) { f->SetAsString("Привет, мир"); }, "Привет, ",  // cut at Size
       [](TField* f) { EXPECT_EQ(f->AsWideString(), u"Привет, "); }},
      // A fixed-width text drops its trailing blanks, in every form.
      {"W",
       [](TField* f) {
         // Set before the write to show that the flag does not change what is stored: the three
         // blanks are dropped on reading only.
         static_cast<TStringField*>(f)->SetFixedChar(true);
         f->SetAsString("ab   ");
       },
       "ab",
       [](TField* f) {
         EXPECT_EQ(f->AsWideString(), u"ab");
         // With the flag off the same stored value reads back with its blanks, five characters in
         // all.
         static_cast<TStringField*>(f)->SetFixedChar(false);
         EXPECT_EQ(f->AsString(), "ab   ");
       }},
      {"WL", [](TField* f) { f->SetAsString(std::string(150, 'y') + "ё"); },
       std::string(150, 'y') + "ё", [](TField* f) { EXPECT_EQ(f->AsWideString().size(), 151u); }},
      {"I", [](TField* f) { f->SetAsString(" 17 "); }, "17",
       [](TField* f) { EXPECT_DOUBLE_EQ(f->AsFloat(), 17); }},
      {"L", [](TField* f) { f->SetAsLargeInt(int64_t{1} << 40); }, "1099511627776",
       [](TField* f) { EXPECT_EQ(f->Value().VType(), varInt64); }},
      {"F", [](TField* f) { f->SetAsFloat(2.5); }, "2.5",
       [](TField* f) { EXPECT_EQ(f->AsInteger(), 2); }},  // rounds half to even
      {"C", [](TField* f) { f->SetAsString("12.3456"); }, "12.3456",
       [](TField* f) { EXPECT_EQ(f->AsCurrency().Raw(), 123456); }},
      {"BO", [](TField* f) { f->SetAsString("t"); }, "True",
       [](TField* f) { EXPECT_TRUE(f->AsBoolean()); }},
      {"BY",
       [](TField* f) {
         // One byte more than the column's size of 4: the fifth is cut off without an error, as
         // with strings. The text names the type and does not show the bytes.
         f->SetAsBytes({1, 2, 3, 4, 5});
       },
       "(VarBytes)",
       [](TField* f) {
         EXPECT_EQ(f->AsBytes(), (TBytes{1, 2, 3, 4}));
       }},
      {"M", [](TField* f) { f->SetAsString("long text"); }, "long text",
       [](TField* f) { EXPECT_EQ(f->DisplayText(), "(Memo)"); }},
      {"WM", [](TField* f) { f->SetAsString("ширина"); }, "ширина",
       [](TField* f) { EXPECT_EQ(f->AsBytes().size(), 12u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.text);
    TField* field = F(c.field);
    // Several cases share a field, so each write replaces the value left by the case before it.
    // The check comes last because it may change the field, as the fixed-width case does.
    c.write(field);
    EXPECT_FALSE(field->IsNull());
    EXPECT_EQ(field->Text(), c.text);
    c.check(field);
  }
}

TEST_F(FieldsTest, ConversionErrorsNameTheValueAndTheField) {
  // The string itself is stored without complaint; it is each typed read below that fails to
  // convert it.
  F("S")->SetAsString("abc");
  EXPECT_EQ(ErrorOf([&] { F("S")->AsInteger(); }),
            "'abc' is not a valid integer value for field 'S'");
  EXPECT_EQ(ErrorOf([&] { F("S")->AsFloat(); }),
            "'abc' is not a valid floating point value for field 'S'");
  EXPECT_EQ(ErrorOf([&] { F("S")->AsBoolean(); }),
            "'abc' is not a valid boolean value for field 'S'");
  EXPECT_EQ(ErrorOf([&] { F("I")->SetAsString("1x"); }),
            "'1x' is not a valid integer value for field 'I'");
  EXPECT_EQ(ErrorOf([&] { F("BO")->SetAsString("maybe"); }),
            "'maybe' is not a valid boolean value for field 'BO'");
  // The field is still Null here, so the refusal comes from the field's class having no such
  // access, not from its value.
  EXPECT_EQ(ErrorOf([&] { F("D")->AsBoolean(); }), "Cannot access field 'D' as type Boolean");
  EXPECT_EQ(ErrorOf([&] { F("I")->AsSQLTimeStamp(); }),
            "Cannot access field 'I' as type SQLTimeStamp");
  EXPECT_EQ(ErrorOf([&] { F("SI")->SetAsInteger(40000); }),
            "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767");
  EXPECT_EQ(ErrorOf([&] { F("B8")->SetAsInteger(-1); }),
            "-1 is not a valid value for field 'B8'. The allowed range is 0 to 255");
  EXPECT_TRUE(F("SI")->IsNull());  // refused values are not stored
}

TEST_F(FieldsTest, MinAndMaxValueBoundTheWrites) {
  auto* i = static_cast<TIntegerField*>(F("I"));
  i->SetMinValue(-99999);
  i->SetMaxValue(99999);
  // The bounds are inclusive: 99999 is accepted and 100000 is the first value refused.
  i->SetAsInteger(99999);
  EXPECT_EQ(ErrorOf([&] { i->SetAsInteger(100000); }),
            "100000 is not a valid value for field 'I'. The allowed range is -99999 to 99999");
  // The refused write left the earlier value in place.
  EXPECT_EQ(i->AsInteger(), 99999);
  auto* f = static_cast<TFloatField*>(F("F"));
  f->SetMinValue(-99999.99);
  f->SetMaxValue(99999.99);
  f->SetAsFloat(-99999.99);
  EXPECT_EQ(ErrorOf([&] { f->SetAsFloat(100000); }),
            "100000 is not a valid value for field 'F'. The allowed range is -99999.99 to "
            "99999.99");
  auto* l = static_cast<TLargeintField*>(F("L"));
  // Only the upper bound is set, and it must work without a lower one. The message is not
  // compared, just that there is one.
  l->SetMaxValue(10);
  EXPECT_NE(ErrorOf([&] { l->SetAsLargeInt(11); }), "no error");
}

TEST_F(FieldsTest, DisplayFormatShapesOnlyTheDisplayText) {
  struct Case {
    const char* field;
    const char* format;
    std::function<void(TField*)> write;
    const char* text;
    const char* display;
  };
  // A format has up to three sections, for positive, negative and zero values. With
  // "#.##;(#.##);zero", -2.5 takes the second and gives "(2.5)": the section supplies its own
  // sign, so no minus is added. A half rounds away from zero, so 7.25 under one decimal becomes
  // 7.3.
  const Case cases[] = {
      // Numbers: the display format serves the edit text too while there is
      // no edit format.
      {"I", "#,##0", [](TField* f) { f->SetAsInteger(1234567); }, "1,234,567", "1,234,567"},
      {"F", "0.00", [](TField* f) { f->SetAsFloat(3.14159); }, "3.14", "3.14"},
      {"F", "#.##;(#.##);zero", [](TField* f) { f->SetAsFloat(-2.5); }, "(2.5)", "(2.5)"},
      {"F", "#.##;(#.##);zero", [](TField* f) { f->SetAsFloat(0); }, "zero", "zero"},
      {"C", "0.0 'EUR'", [](TField* f) { f->SetAsString("7.25"); }, "7.3 EUR", "7.3 EUR"},
      // Dates: the display format is for display only.
      {"D", "dd.mm.yyyy", [](TField* f) { f->SetAsDateTime(EncodeDate(2024, 2, 29)); },
       "2024-02-29", "29.02.2024"},
      {"DT", "", [](TField* f) { f->SetAsDateTime(EncodeDate(2024, 2, 29) + 0.5); },
       "2024-02-29 12:00:00", "2024-02-29 12:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.format);
    TField* field = F(c.field);
    field->SetDisplayFormat(c.format);
    c.write(field);
    EXPECT_EQ(field->Text(), c.text);
    EXPECT_EQ(field->DisplayText(), c.display);
  }
  // Relies on the last F case above, which left the value 0 and the three-section format. The edit
  // format now takes over Text, giving "0.000", while DisplayText still uses the zero section.
  auto* number = static_cast<TNumericField*>(F("F"));
  number->SetEditFormat("0.000");
  EXPECT_EQ(number->Text(), "0.000");
  EXPECT_EQ(number->DisplayText(), "zero");
  // OnGetText replaces both texts.
  F("I")->SetOnGetText(
      [](TField*, std::string& text, bool display) { text = display ? "shown" : "edited"; });
  // Text calls the handler with display false, DisplayText with true; the "#,##0" format left on
  // the field no longer shows in either.
  EXPECT_EQ(F("I")->Text(), "edited");
  EXPECT_EQ(F("I")->DisplayText(), "shown");
}

TEST_F(FieldsTest, NullThroughValueClearsEveryField) {
  for (const char* name : {"S", "W", "I", "SI", "L", "F", "C", "BO", "D", "T", "DT", "BY"}) {
    SCOPED_TRACE(name);
    TField* field = F(name);
    // The row starts out Null, so a real value has to go in first or the clearing would prove
    // nothing.
    field->SetValue(Variant(1));
    EXPECT_FALSE(field->IsNull());
    field->SetValue(Variant::Null());
    EXPECT_TRUE(field->IsNull());
    EXPECT_TRUE(field->Value().IsNull());
    // A Null number or date reads as an empty text, not as 0 or the first day.
    EXPECT_EQ(field->Text(), "");
  }
  F("M")->SetAsString("x");
  F("M")->SetValue(Variant::Null());
  EXPECT_TRUE(F("M")->IsNull());
}

TEST_F(FieldsTest, OnValidateSeesTheNewValueAndMayRefuseIt) {
  F("I")->SetAsInteger(1);
  // The handler reads the field itself and gets the value being written, not the stored one: for
  // the write of 11 it sees 11, though 5 is still the current value. Throwing stops the write, so
  // 5 remains.
  F("I")->SetOnValidate([](TField* f) {
    if (f->AsInteger() > 10) throw EDatabaseError("too big");
  });
  F("I")->SetAsInteger(5);
  EXPECT_EQ(ErrorOf([&] { F("I")->SetAsInteger(11); }), "too big");
  EXPECT_EQ(F("I")->AsInteger(), 5);
}

TEST_F(FieldsTest, BlobFieldsStreamTheirValue) {
  auto* blob = static_cast<TBlobField*>(F("M"));
  TMemoryStream in;
  in.WriteBuffer("stream me", 9);
  // The stream stands at its end after the write and is not rewound, so the size of 9 below also
  // shows that loading takes the whole stream from its start.
  blob->LoadFromStream(in);
  EXPECT_TRUE(blob->Modified());
  EXPECT_EQ(blob->BlobSize(), 9);
  TMemoryStream out;
  blob->SaveToStream(out);
  // The length is given because the stream's memory holds just the bytes written, with no
  // terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), 9), "stream me");
}

// Native date and time buffers against Python's date.toordinal().
TEST_F(FieldsTest, NativeDateAndTimeBuffersHoldDayNumbersAndMilliseconds) {
  std::vector<std::string> lines = test::RunPython(
      "from datetime import date\n"
      "for d in (date(1, 1, 1), date(1899, 12, 30), date(1970, 1, 1), date(2024, 2, 29),"
      " date(9999, 12, 31)):\n"
      "    print(d.year, d.month, d.day, d.toordinal())\n");
  // Stops the test when Python gave no output; otherwise the loop would run zero times and pass.
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    int year, month, day, ordinal;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %d", &year, &month, &day, &ordinal), 4);
    F("D")->SetAsDateTime(EncodeDate(year, month, day));
    // The native date is a 32-bit day number in which 1 January of year 1 is day 1, the same count
    // as toordinal.
    int32_t dayNumber = 0;
    ASSERT_TRUE(F("D")->GetData(&dayNumber));
    EXPECT_EQ(dayNumber, ordinal);
    TDateTime moment = ComposeDateTime(EncodeDate(year, month, day), EncodeTime(12, 34, 56, 789));
    F("DT")->SetAsDateTime(moment);
    // The native date and time is a double counting milliseconds: the day number times 86400000
    // plus the time of day. 12:34:56.789 is 45296 seconds and 789 ms, hence 45296789. Even for the
    // year 9999 the sum is about 3.2e14, well below 2^53, so it is exact and can be compared with
    // EXPECT_EQ.
    double msecs = 0;
    ASSERT_TRUE(F("DT")->GetData(&msecs));
    EXPECT_EQ(msecs, ordinal * 86400000.0 + 45296789.0);
    EXPECT_EQ(F("DT")->AsDateTime(), moment);
  }
  F("T")->SetAsDateTime(EncodeTime(12, 34, 56, 789));
  // A native time is a 32-bit count of milliseconds since midnight, with no day part.
  int32_t milliseconds = 0;
  ASSERT_TRUE(F("T")->GetData(&milliseconds));
  EXPECT_EQ(milliseconds, 45296789);
  // Written in native form, read in the working form.
  int32_t ordinal = 739000;
  F("D")->SetData(&ordinal);
  TDateTime value;
  // Passing false asks for the working TDateTime instead of the native day number, so the buffer
  // must be of that type. Day 739000 is 24 April 2024.
  ASSERT_TRUE(F("D")->GetData(&value, false));
  EXPECT_EQ(DateTimeToTimeStamp(value).Date, ordinal);
}

TEST(FloatFormat, SectionsPlaceholdersAndGrouping) {
  struct Case {
    const char* format;
    long double value;
    const char* text;
  };
  // Halves round away from zero here (0.125 gives 0.13, -1.25 gives -1.3), unlike AsInteger, which
  // rounds them to even. A negative value that rounds to zero loses its minus: -0.04 gives "0.0".
  // A lone # prints nothing for zero, and a quoted # is plain text.
  const Case cases[] = {
      {"0.00", 0.125L, "0.13"},   {"#,##0.##", 1234567.891L, "1,234,567.89"},
      {"000", 7, "007"},          {"#", 0, ""},
      {"0.0;-0.0;nil", 0, "nil"}, {"0.0", -0.04L, "0.0"},
      {"0.0", -1.25L, "-1.3"},    {"'#'0", 5, "#5"},
      {"", 0.1L, "0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatFloat(c.format, c.value), c.text);
  }
}

}  // namespace
}  // namespace vex
