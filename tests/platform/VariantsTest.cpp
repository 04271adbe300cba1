/*
 * Exercises Variant from outside: values go in through constructors, named factories or in-place
 * assignment, and come back through the To... conversions, comparisons and array access. Many
 * tests are tables whose loop puts the case name in a SCOPED_TRACE, so a failure tells which row
 * it belongs to. Refusals are checked by exception type: EVariantTypeCastError for values that do
 * not convert, EVariantError for misuse of arrays, EConvertError for malformed text or records.
 * Tests that expect Cyrillic bytes first assert that the ANSI code page is 1251, because their
 * byte literals hold only there. The tests share no fixture and no variables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CodePages.h"
#include "Exceptions.h"
#include "Variants.h"

namespace vex {
namespace {

using R = TVariantRelationship;

// The C++ type of the argument alone decides the kind, so the casts in the table matter: 5 gives
// varInteger, 5u varLongWord and 5LL varInt64. Without its cast, the int8 row would pass a plain
// int and test another constructor.
TEST(Variant, ConstructorsPickTheKindOfTheValue) {
  struct Case {
    const char* name;
    Variant value;
    TVarType type;
  };
  // The last rows spell combined tags as numbers: 0x4000 is varByRef with no element kind, 0x2011
  // is varArray with varByte, and 0x200C is varArray with varVariant.
  const Case cases[] = {
      {"empty", Variant(), varEmpty},
      {"null", Variant::Null(), varNull},
      {"int8", Variant(int8_t(-5)), varShortInt},
      {"uint8", Variant(uint8_t(5)), varByte},
      {"int16", Variant(int16_t(5)), varSmallint},
      {"uint16", Variant(uint16_t(5)), varWord},
      {"int32", Variant(5), varInteger},
      {"uint32", Variant(5u), varLongWord},
      {"int64", Variant(int64_t(5)), varInt64},
      {"long long", Variant(5LL), varInt64},
      {"uint64", Variant(uint64_t(5)), varUInt64},
      {"single", Variant(1.5f), varSingle},
      {"double", Variant(1.5), varDouble},
      {"currency", Variant(Currency::FromRaw(15000)), varCurrency},
      {"date", Variant::FromDateTime(1.5), varDate},
      {"ole string", Variant::FromOleStr(u"x"), varOleStr},
      {"boolean", Variant(true), varBoolean},
      {"ansi string", Variant("x"), varString},
      {"unicode string", Variant(u"x"), varUString},
      {"bcd", Variant(StrToBcd("1.5")), varFMTBcd},
      {"sql time stamp", Variant(TSQLTimeStamp()), varSQLTimeStamp},
      {"sql time stamp offset", Variant(TSQLTimeStampOffset()), varSQLTimeStampOffset},
      {"object", Variant::FromObject(nullptr), 0x4000},
      {"byte array", VarArrayCreate({0, 3}, varByte), 0x2011},
      {"variant array", VarArrayCreate({0, 3}, varVariant), 0x200C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.VType(), c.type);
  }
  // Plain numbers here pin the constants themselves. The table above compares names with names, so
  // it would still pass if a constant were renumbered.
  EXPECT_EQ(varString, 256);
  EXPECT_EQ(varUString, 258);
  EXPECT_EQ(varInt64, 20);
}

// Ties go to the even neighbour: 2.5 becomes 2, 3.5 becomes 4 and -2.5 becomes -2. The rule has to
// hold for singles, doubles, currencies and BCD alike, so that the same amount gives the same
// integer whichever kind carries it.
TEST(Variant, ConvertsBetweenNumericKindsRoundingHalfToEven) {
  EXPECT_EQ(Variant(2.5).ToInt32(), 2);
  EXPECT_EQ(Variant(3.5).ToInt32(), 4);
  EXPECT_EQ(Variant(-2.5).ToInt64(), -2);
  EXPECT_EQ(Variant(2.5f).ToInt16(), 2);
  // A raw currency counts ten-thousandths, so 25000 is 2.5 and rounds to 2, while -35000 is -3.5
  // and rounds to -4.
  EXPECT_EQ(Variant(Currency::FromRaw(25000)).ToInt32(), 2);
  EXPECT_EQ(Variant(Currency::FromRaw(-35000)).ToInt32(), -4);
  EXPECT_EQ(Variant(StrToBcd("2.5")).ToInt32(), 2);
  // A text with a fraction is rounded like a number rather than refused. Leading blanks and the $
  // prefix for hexadecimal are accepted too.
  EXPECT_EQ(Variant("1.5").ToInt32(), 2);
  EXPECT_EQ(Variant(" 42").ToInt32(), 42);
  EXPECT_EQ(Variant("$FF").ToInt32(), 255);
  EXPECT_EQ(Variant(u"-7").ToInt8(), -7);
  // True is -1 as an integer, not 1. Comparison goes another way: the table in OrdersAcrossKinds
  // expects True to equal the number 1.
  EXPECT_EQ(Variant(true).ToInt32(), -1);
  // Empty reads as zero, while Null raises for the same conversion in the next test. The two must
  // not be treated as one.
  EXPECT_EQ(Variant().ToInt32(), 0);
  // The largest uint64 fits neither int64 nor, exactly, a double with its 53 bits of precision.
  // Both the number and its text must therefore reach the result without passing through either.
  EXPECT_EQ(Variant(uint64_t(UINT64_MAX)).ToUInt64(), UINT64_MAX);
  EXPECT_EQ(Variant("18446744073709551615").ToUInt64(), UINT64_MAX);
  EXPECT_EQ(Variant(int64_t(INT64_MIN)).ToInt64(), INT64_MIN);
  EXPECT_EQ(Variant(4294967295u).ToUInt32(), 4294967295u);
  EXPECT_EQ(Variant(255).ToUInt8(), 255);
  EXPECT_EQ(Variant(7).ToDouble(), 7.0);
  // The settings are passed explicitly, and the comma is not a decimal separator in them.
  // BooleansAndDatesAsText reads the same sort of text successfully once the separator is a comma.
  EXPECT_THROW(Variant("1,5").ToDouble(DefaultFormatSettings()), EVariantTypeCastError);
}

TEST(Variant, FailedConversionsRaiseSoCallersCanTell) {
  struct Case {
    const char* name;
    // The conversion is wrapped so that it runs inside EXPECT_THROW. Called while the table is
    // being built, it would throw before the first case was checked.
    std::function<void()> convert;
  };
  // Numeric rows lie outside the target's range: 128 is one past the top of int8, 40000 is past
  // 32767, and 3e9 is past 2147483647. The int64 maximum fails as a currency because scaling by
  // 10000 overflows 64 bits. A boolean is refused as a date although it converts to an integer.
  const Case cases[] = {
      {"300 to uint8", [] { Variant(300).ToUInt8(); }},
      {"-1 to uint8", [] { Variant(-1).ToUInt8(); }},
      {"128 to int8", [] { Variant(128).ToInt8(); }},
      {"40000 to int16", [] { Variant(40000).ToInt16(); }},
      {"-1 to uint32", [] { Variant(-1).ToUInt32(); }},
      {"3e9 to int32", [] { Variant(3e9).ToInt32(); }},
      {"uint64 max to int64", [] { Variant(uint64_t(UINT64_MAX)).ToInt64(); }},
      {"-1 to uint64", [] { Variant(-1).ToUInt64(); }},
      {"1e20 to int64", [] { Variant(1e20).ToInt64(); }},
      {"nan to int32", [] { Variant(std::nan("")).ToInt32(); }},
      {"text to int32", [] { Variant("abc").ToInt32(); }},
      {"text beyond int32", [] { Variant("3000000000").ToInt32(); }},
      {"null to int32", [] { Variant::Null().ToInt32(); }},
      {"null to double", [] { Variant::Null().ToDouble(); }},
      {"null to boolean", [] { Variant::Null().ToBoolean(); }},
      {"null to date", [] { Variant::Null().ToDateTime(); }},
      {"1e300 to single", [] { Variant(1e300).ToSingle(); }},
      {"1e400 text to double", [] { Variant("1e400").ToDouble(); }},
      {"1e300 to currency", [] { Variant(1e300).ToCurrency(); }},
      {"int64 max to currency", [] { Variant(int64_t(INT64_MAX)).ToCurrency(); }},
      {"text to date", [] { Variant("tomorrow").ToDateTime(); }},
      {"text to boolean", [] { Variant("maybe").ToBoolean(); }},
      {"boolean to date", [] { Variant(true).ToDateTime(); }},
      {"text to bcd", [] { Variant("x").ToBcd(); }},
      {"array to int32",
       [] {
         // An array does not convert as a whole, whatever it holds; its elements have to be
         // fetched one at a time.
         VarArrayCreate({0, 1}, varVariant).ToInt32();
       }},
      {"array to text",
       [] {
         // Even an array of bytes is not read as a text.
         VarArrayCreate({0, 1}, varByte).ToAnsiString();
       }},
      {"object to int32", [] { Variant::FromObject(nullptr).ToInt32(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.convert(), EVariantTypeCastError);
  }
  // EXPECT_THROW cannot look into the exception, so the wording is checked in a handler. The
  // message names both kinds, source first. That something is thrown at all is settled by the
  // first row of the table above.
  try {
    Variant(300).ToUInt8();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_EQ(e.Message(), "Could not convert variant of type (Integer) into type (Byte)");
  }
  // An invalid record raises the platform's conversion error.
  TSQLTimeStamp month13;
  month13.Year = 2020;
  month13.Month = 13;
  month13.Day = 1;
  EXPECT_THROW(Variant(month13).ToDateTime(), EConvertError);
}

TEST(Variant, BooleansAndDatesAsText) {
  EXPECT_EQ(Variant(true).ToAnsiString(), "True");
  EXPECT_EQ(Variant(false).ToUnicodeString(), u"False");
  EXPECT_FALSE(Variant("false").ToBoolean());
  // A text that is not a boolean word may still be a number, and any nonzero number counts as
  // true. A text that is neither, such as "maybe", raises in the previous test.
  EXPECT_TRUE(Variant("7").ToBoolean());
  EXPECT_FALSE(Variant(0.0).ToBoolean());
  EXPECT_TRUE(Variant(StrToBcd("0.01")).ToBoolean());
  // A date at midnight is written without a time; the next check shows the time appearing once
  // there is one.
  EXPECT_EQ(Variant::FromDateTime(EncodeDate(2020, 1, 20)).ToAnsiString(), "2020-01-20");
  EXPECT_EQ(
      Variant::FromDateTime(EncodeDate(2020, 1, 20) + EncodeTime(12, 34, 56, 0)).ToAnsiString(),
      "2020-01-20 12:34:56");
  // Dates count days from 1899-12-30, which makes 2020-01-20 day 43850. Six in the morning is a
  // quarter of a day, hence 43850.25. A plain number in a text is taken as such a day count.
  EXPECT_EQ(Variant("2020-01-20 06:00").ToDateTime(), 43850.25);
  EXPECT_EQ(Variant("43850.5").ToDateTime(), 43850.5);
  // The single is widened to a double and written with 15 significant digits, so the error of the
  // nearest single to 1.1 shows. ToBcd treats singles differently and gives their own shortest
  // digits.
  EXPECT_EQ(Variant(1.1f).ToAnsiString(), "1.10000002384186");
  EXPECT_EQ(Variant(1e30).ToAnsiString(), "1E30");
  EXPECT_EQ(Variant(Currency::FromRaw(-15000)).ToAnsiString(), "-1.5");
  EXPECT_EQ(Variant(uint64_t(UINT64_MAX)).ToAnsiString(), "18446744073709551615");
  EXPECT_EQ(Variant(StrToBcd("-0.050")).ToAnsiString(), "-0.05");
  // As text, Null is empty and raises nothing, unlike its conversions to numbers, booleans and
  // dates.
  EXPECT_EQ(Variant::Null().ToAnsiString(), "");
  EXPECT_EQ(Variant().ToUnicodeString(), u"");
  // The settings are copied before the change, so the separator set here stays inside this test.
  TFormatSettings comma = FormatSettings();
  comma.DecimalSeparator = ',';
  EXPECT_EQ(Variant(2.5).ToAnsiString(comma), "2,5");
  EXPECT_EQ(Variant("2,5").ToDouble(comma), 2.5);
}

TEST(Variant, AnsiAndUnicodeTextsConvertThroughTheCodePage) {
  ASSERT_EQ(GetACP(), 1251u);
  const AnsiString cp1251 = "\xC0\xE1\xE2";  // "Абв"
  // FromAnsi is needed for these bytes. The ordinary text constructor expects UTF-8, in which the
  // byte C0 can never occur, and would raise.
  EXPECT_EQ(Variant::FromAnsi(cp1251).ToUnicodeString(), u"Абв");
  EXPECT_EQ(Variant(u"Абв").ToAnsiString(), cp1251);
  EXPECT_EQ(Variant::FromOleStr(u"Абв").ToAnsiString(), cp1251);
  TFormatSettings russian = FormatSettings();
  // The first word of the list is what True is written as. It has to come out in the encoding of
  // the result: the bytes C4 E0 in ANSI, and the same two letters as UTF-16 units in the wide
  // text.
  russian.TrueBoolStrs = {"Да"};
  EXPECT_EQ(Variant(true).ToAnsiString(russian), "\xC4\xE0");
  EXPECT_EQ(Variant(true).ToUnicodeString(russian), u"Да");
  // The two sides hold different bytes for the same letters, so equality here means that they were
  // brought to one encoding before being compared.
  EXPECT_EQ(VarCompareValue(Variant::FromAnsi(cp1251), Variant(u"Абв")), R::vrEqual);
}

// A program's text, in a std::string or a literal, is UTF-8: its letters
// survive whatever the code page (ASCII stays the cheap ANSI kind, known as
// ASCII); bytes of the code page are taken as such only through FromAnsi.
TEST(Variant, TextOfAProgramIsUtf8AndCodePageBytesTakeTheNamedRoad) {
  ASSERT_EQ(GetACP(), 1251u);
  // One row states what a text must look like through each reader: its kind, its UTF-16 form, its
  // ANSI form and whether it is known to be ASCII. A false knownAscii means only that nobody has
  // established it, as the FromAnsi row with plain "abc" shows.
  struct Case {
    const char* name;
    Variant value;
    TVarType type;
    std::u16string text;
    AnsiString ansi;
    bool knownAscii;
  };
  const std::string house = "Дом";
  const Case cases[] = {
      {"std::string of Cyrillic", Variant(house), varUString, u"Дом", "\xC4\xEE\xEC", false},
      {"literal of Cyrillic", Variant("Дом"), varUString, u"Дом", "\xC4\xEE\xEC", false},
      {"letters outside the code page", Variant(std::string("a中😀")), varUString, u"a中😀", "a??",
       false},
      {"ASCII std::string", Variant(std::string("name 7")), varString, u"name 7", "name 7", true},
      {"ASCII literal", Variant("name 7"), varString, u"name 7", "name 7", true},
      {"empty literal", Variant(""), varString, u"", "", true},
      {"null pointer", Variant(static_cast<const char*>(nullptr)), varString, u"", "", true},
      {"code-page bytes", Variant::FromAnsi("\xC4\xEE\xEC"), varString, u"Дом", "\xC4\xEE\xEC",
       false},
      {"ASCII code-page bytes (not looked at)", Variant::FromAnsi("abc"), varString, u"abc", "abc",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.VType(), c.type);
    EXPECT_EQ(c.value.ToUnicodeString(), c.text);
    EXPECT_EQ(c.value.ToAnsiString(), c.ansi);
    EXPECT_EQ(c.value.AnsiTextSize(), c.ansi.size());
    EXPECT_EQ(c.value.KnownAscii(), c.knownAscii);
    EXPECT_EQ(VarCompareValue(c.value, Variant(c.text)), R::vrEqual);
  }
  // Assigned from a std::string, as a program writes it.
  Variant assigned;
  assigned = house;
  EXPECT_EQ(assigned.ToUnicodeString(), u"Дом");

  // Bytes that are not UTF-8 are refused, not read as some other text:
  // code-page bytes handed over as text, a cut sequence, a lone
  // continuation byte, an overlong form, a surrogate.
  for (const std::string bytes : {"\xC4\xEE\xEC", "ab\xD0", "\x80", "\xC0\x80", "\xED\xA0\x80"}) {
    // PrintToString writes the bytes as escapes, which keeps the trace readable although they are
    // not valid UTF-8.
    SCOPED_TRACE(::testing::PrintToString(bytes));
    // Both entrances are tried, the std::string and the C pointer. None of the samples holds a
    // zero byte, not even the overlong form C0 80, so the pointer delivers the same bytes as the
    // string.
    for (const auto& make : std::initializer_list<std::function<Variant()>>{
             [&] { return Variant(bytes); }, [&] { return Variant(bytes.c_str()); }}) {
      try {
        make();
        // The expectations sit in the handler, so a constructor that quietly accepted the bytes
        // would otherwise pass unnoticed.
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(),
                     "Text of a variant is not valid UTF-8 (code-page bytes go through "
                     "Variant::FromAnsi)");
      }
    }
    // The same bytes are kept unchanged when they are declared to be code-page bytes. AnsiText
    // points into the temporary variant, which lives just until this comparison ends.
    EXPECT_EQ(*Variant::FromAnsi(bytes).AnsiText(), bytes);
  }
}

// ASCII texts take a shorter road than the others; a text that leaves ASCII
// anywhere, even at its last character, goes through the code page whole.
TEST(Variant, UnicodeTextsReachAnsiWhetherAsciiOrNot) {
  ASSERT_EQ(GetACP(), 1251u);
  // The boundary lies between 7F, still ASCII, and 80. In the row that starts with a Cyrillic
  // letter the expected bytes are split into two literals, because a hexadecimal escape takes
  // every hex digit after it and would swallow the letters a and b.
  struct Case {
    const char* name;
    std::u16string text;
    AnsiString ansi;
  } cases[] = {
      {"empty", u"", ""},
      {"ascii", u"name 7", "name 7"},
      {"last ascii character", u"\x7F~", "\x7F~"},
      {"non-ascii at the end", u"ab\u0411", "ab\xC1"},
      {"non-ascii first", u"\u0411ab",
       "\xC1"
       "ab"},
      {"first code past ascii, not in the code page", u"a\u0080", "a?"},
      {"outside the code page", u"a\u4E2D", "a?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is stored once as a Unicode string and once as an OLE string; both wide kinds must
    // yield the same bytes.
    EXPECT_EQ(Variant(c.text).ToAnsiString(), c.ansi);
    EXPECT_EQ(Variant::FromOleStr(c.text).ToAnsiString(), c.ansi);
  }
}

TEST(Variant, RecordKindsConvert) {
  Variant bcd = VarFMTBcdCreate(StrToBcd("123.45"));
  EXPECT_TRUE(VarIsFMTBcd(bcd));
  EXPECT_EQ(bcd.ToDouble(), 123.45);
  // 123.45 times 10000 is 1234500, the raw count of ten-thousandths.
  EXPECT_EQ(bcd.ToCurrency().Raw(), 1234500);
  EXPECT_EQ(bcd.ToAnsiString(), "123.45");
  // The BCD takes the shortest digits that read back as the same double, not the exact binary
  // value, which would begin 0.1000000000000000055.
  EXPECT_EQ(BcdToStr(Variant(0.1).ToBcd()), "0.1");
  // Every digit a binary number reads back as; a single's own shortest digits.
  EXPECT_EQ(BcdToStr(Variant(18014398509481984.0).ToBcd()), "18014398509481984");
  EXPECT_EQ(BcdToStr(Variant(0.1f).ToBcd()), "0.1");
  EXPECT_EQ(BcdToStr(Variant(uint64_t(UINT64_MAX)).ToBcd()), "18446744073709551615");
  EXPECT_EQ(BcdToStr(Variant(Currency::FromRaw(5)).ToBcd()), "0.0005");
  EXPECT_EQ(BcdToStr(Variant("1e3").ToBcd()), "1000");

  TSQLTimeStamp stamp = DateTimeToSQLTimeStamp(EncodeDate(2020, 1, 20) + EncodeTime(8, 5, 3, 7));
  Variant ts = VarSQLTimeStampCreate(stamp);
  EXPECT_TRUE(VarIsSQLTimeStamp(ts));
  // The text stops at seconds, but the 7 milliseconds are not lost from the value. The next two
  // checks get the full stamp back, through a date and through a text ending in .007.
  EXPECT_EQ(ts.ToAnsiString(), "2020-01-20 08:05:03");
  EXPECT_EQ(VarToSQLTimeStamp(Variant::FromDateTime(ts.ToDateTime())), stamp);
  EXPECT_EQ(Variant("2020-01-20 08:05:03.007").ToSQLTimeStamp(), stamp);
  // The offset is three hours and no minutes. Converting back to a plain time stamp drops the
  // offset and keeps the local clock fields, so 08:05:03 stays 08:05:03. Comparison, in contrast,
  // moves such values to UTC first.
  Variant offset = VarSQLTimeStampOffsetCreate(SQLTimeStampToOffset(stamp, 3, 0));
  EXPECT_EQ(offset.ToAnsiString(), "2020-01-20 08:05:03 +03:00");
  EXPECT_EQ(offset.ToSQLTimeStamp(), stamp);
  EXPECT_EQ(ts.ToSQLTimeStampOffset().TimeZoneHour, 0);
  EXPECT_EQ(VarAsType(Variant("12"), varInteger).VType(), varInteger);
  EXPECT_EQ(VarAsType(Variant(1.5), varString).ToAnsiString(), "1.5");
  EXPECT_EQ(VarAsType(Variant(2.5), varFMTBcd).VType(), varFMTBcd);
  // VarAsType lets Null through as Null, whereas calling ToInt32 on it raises. Code that switches
  // between the two changes what happens to nulls.
  EXPECT_TRUE(VarIsNull(VarAsType(Variant::Null(), varInteger)));
  EXPECT_THROW(VarAsType(Variant(1), varArray | varByte), EVariantTypeCastError);
}

TEST(Variant, CopiesAreDeepAndMovesLeaveEmpty) {
  Variant text(u"abc");
  Variant copy = text;
  EXPECT_EQ(copy.ToUnicodeString(), u"abc");
  Variant moved = std::move(text);
  EXPECT_EQ(moved.ToUnicodeString(), u"abc");
  EXPECT_TRUE(text.IsEmpty());  // NOLINT: a moved-from variant is Empty

  // The last element is itself an array, so the copy has to reach through nesting.
  Variant array = VarArrayOf({Variant(1), Variant("two"), VarArrayOf({Variant(3.0)})});
  Variant arrayCopy = array;
  // Writing to the copy shows whether storage is shared: the original must still read "two".
  arrayCopy.SetElement({1}, Variant("changed"));
  EXPECT_EQ(array.GetElement({1}).ToAnsiString(), "two");
  EXPECT_EQ(arrayCopy.GetElement({1}).ToAnsiString(), "changed");
  EXPECT_EQ(arrayCopy.GetElement({2}).GetElement({0}).ToDouble(), 3.0);
  arrayCopy = array;  // assignment over an existing array
  EXPECT_EQ(arrayCopy.GetElement({1}).ToAnsiString(), "two");
  // Releasing the old elements before copying the new ones would destroy the source here, as both
  // are the same object.
  arrayCopy = arrayCopy;  // self-assignment keeps the value
  EXPECT_EQ(arrayCopy.ElementCount(), 3u);
  Variant movedArray = std::move(arrayCopy);
  EXPECT_EQ(movedArray.ElementCount(), 3u);
  EXPECT_TRUE(arrayCopy.IsEmpty());  // NOLINT
  movedArray.Clear();
  EXPECT_TRUE(movedArray.IsEmpty());
}

// Assignment copies texts into the buffers the target already has; whatever
// the target held before, it ends as an exact copy of the source. A move
// gives the target the same value and leaves the source Empty.
TEST(Variant, AssignmentOverAnyKindGivesAnExactCopy) {
  // With 300 characters the text is too long for the in-object storage of common string
  // implementations, so its buffer is allocated and can be reused or left behind by an assignment.
  const std::u16string longText(300, u'x');
  // Each value is assigned over each, itself included: 11 by 11 gives 121 pairs, done once by copy
  // and once by move. The checks below know just two arrays, the byte array and the one whose
  // element 1 is "two"; another array added here needs its own check.
  const Variant values[] = {Variant(),
                            Variant::Null(),
                            Variant(7),
                            Variant(2.5),
                            Variant("ansi"),
                            Variant(u"wide text"),
                            Variant(longText),
                            Variant::FromOleStr(u"ole"),
                            Variant(true),
                            VarArrayOf({Variant(1), Variant(u"two")}),
                            VarByteArrayOf("ab", 2)};
  for (const Variant& before : values) {
    for (const Variant& source : values) {
      SCOPED_TRACE(VarTypeAsText(before.VType()) + " := " + VarTypeAsText(source.VType()));
      Variant copied = before;
      copied = source;
      Variant moved = before;
      // The move empties its source, so it works on a copy. The original is still needed
      // afterwards as the expected value.
      Variant from = source;
      moved = std::move(from);
      EXPECT_TRUE(from.IsEmpty());  // NOLINT: a moved-from variant is Empty
      EXPECT_EQ(from.ToUnicodeString(), u"");
      for (const Variant* target : {&copied, &moved}) {
        // A wrong kind ends the test at once, since the checks that follow pick their way of
        // reading by the source's kind.
        ASSERT_EQ(target->VType(), source.VType());
        if (source.IsArray()) {
          ASSERT_EQ(target->ElementCount(), source.ElementCount());
          // Byte elements can be compared as raw memory. Variant elements cannot, because equal
          // deep copies may own separate buffers, so one of them is read as text instead.
          if (source.VType() == (varArray | varByte))
            EXPECT_EQ(std::memcmp(target->Data(), source.Data(), source.ElementCount()), 0);
          else
            EXPECT_EQ(target->GetElement({1}).ToUnicodeString(), u"two");
        } else if (!source.IsClear()) {
          EXPECT_EQ(target->ToUnicodeString(), source.ToUnicodeString());
          EXPECT_EQ(target->ToAnsiString(), source.ToAnsiString());
        }
        // The text read in place is the value's own, and only a text has one.
        const AnsiString* ansi = target->AnsiText();
        const std::u16string* wide = target->WideText();
        EXPECT_EQ(ansi != nullptr, source.VType() == varString);
        EXPECT_EQ(wide != nullptr, source.VType() == varUString || source.VType() == varOleStr);
        if (ansi) {
          EXPECT_EQ(*ansi, source.ToAnsiString());
        }
        if (wide) {
          EXPECT_EQ(*wide, source.ToUnicodeString());
        }
      }
    }
  }
  // A text assigned over a longer one does not keep its tail.
  Variant v(longText);
  v = Variant(u"ab");
  EXPECT_EQ(v.ToUnicodeString(), u"ab");
  // This switches from a wide text to an ANSI one. Reading it as Unicode would still give "ab" if
  // the earlier wide buffer were consulted.
  v = Variant("cd");
  EXPECT_EQ(v.ToUnicodeString(), u"cd");
  v = v;  // NOLINT: self-assignment keeps the value
  EXPECT_EQ(v.ToAnsiString(), "cd");
  // Emptied, or given a number, in place over any kind: as assigning one.
  for (const Variant& before : values) {
    SCOPED_TRACE(VarTypeAsText(before.VType()));
    Variant cleared = before, asDouble = before, asInt = before;
    cleared.Clear();
    // -0.75 has an exact binary form, so the checks below can demand plain equality.
    asDouble.AssignDouble(-0.75);
    // Two to the power of 40 has its low 32 bits all zero, so a slot cut to 32 bits would read
    // back as 0.
    asInt.AssignInt64(int64_t(1) << 40);
    EXPECT_TRUE(cleared.IsEmpty());
    EXPECT_EQ(asDouble.VType(), varDouble);
    EXPECT_EQ(asDouble.ToDouble(), -0.75);
    EXPECT_EQ(asInt.VType(), varInt64);
    EXPECT_EQ(asInt.ToInt64(), int64_t(1) << 40);
    for (const Variant* target : {&cleared, &asDouble, &asInt}) {
      // A variant may keep a text buffer for reuse, but once it holds no text neither accessor may
      // reveal one.
      EXPECT_EQ(target->AnsiText(), nullptr);
      EXPECT_EQ(target->WideText(), nullptr);
      EXPECT_FALSE(target->IsArray());
    }
    EXPECT_EQ(cleared.ToUnicodeString(), u"");
    EXPECT_EQ(asDouble.ToUnicodeString(), Variant(-0.75).ToUnicodeString());
  }
}

// A text assigned in place, over any kind and over texts longer or shorter,
// is that text alone, of its kind: nothing of what the variant held before
// is left, not even where the text came from the variant itself.
TEST(Variant, TextAssignedInPlaceIsThatTextAlone) {
  const std::u16string longText(300, u'x');
  const Variant befores[] = {Variant(),
                             Variant::Null(),
                             Variant(7),
                             Variant(2.5),
                             Variant("ansi text"),
                             Variant(longText),
                             VarArrayOf({Variant(1), Variant(u"two")}),
                             VarByteArrayOf("ab", 2)};
  // The lengths fall, reach zero, rise and fall again. The variants are not reset between texts,
  // so each text lands on the one before it, both as a longer and as a shorter successor.
  const std::string texts[] = {"a text well past the room of a short string", "ab", "",
                               std::string(200, 'y'), "c"};
  for (const Variant& before : befores) {
    SCOPED_TRACE(VarTypeAsText(before.VType()));
    // Each of the three ways to assign in place gets its own target, all starting from the same
    // earlier value.
    Variant ansi = before;
    Variant wide = before;
    Variant widened = before;
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      // Widening byte by byte is right only for ASCII, and the texts above are all ASCII.
      // AssignAsciiAsWide depends on the same condition.
      const std::u16string text16(text.begin(), text.end());
      ansi.AssignAnsiText(text);
      wide.AssignWideText(text16);
      widened.AssignAsciiAsWide(text);
      ASSERT_EQ(ansi.VType(), varString);
      ASSERT_EQ(wide.VType(), varUString);
      ASSERT_EQ(widened.VType(), varUString);
      EXPECT_EQ(widened.ToUnicodeString(), text16);
      EXPECT_EQ(widened.AnsiText(), nullptr);
      EXPECT_EQ(ansi.ToAnsiString(), text);
      EXPECT_EQ(ansi.WideText(), nullptr);
      EXPECT_EQ(wide.ToUnicodeString(), text16);
      EXPECT_EQ(wide.AnsiText(), nullptr);
      EXPECT_FALSE(ansi.IsArray() || wide.IsArray());
      // A copy is the same text: no leftover of another kind goes with it.
      EXPECT_EQ(Variant(ansi).ToUnicodeString(), text16);
      EXPECT_EQ(Variant(wide).ToAnsiString(), text);
      // The argument is the very text the variant holds. Emptying the target before taking the
      // text would leave nothing to assign.
      ansi.AssignAnsiText(*ansi.AnsiText());
      wide.AssignWideText(*wide.WideText());
      EXPECT_EQ(ansi.ToAnsiString(), text);
      EXPECT_EQ(wide.ToUnicodeString(), text16);
    }
  }
}

// The size of a text in ANSI bytes, counted without building it where it can
// be, is always the size of the text ToAnsiString builds.
TEST(Variant, AnsiTextSizeIsTheSizeOfTheAnsiText) {
  ASSERT_EQ(GetACP(), 1251u);
  // The samples cover cases where the size in UTF-16 units misleads: U+1F600 takes two units but
  // one ANSI byte, a question mark. Numbers, booleans and dates are measured by their written
  // form, so -12345 counts 6 and True counts 4.
  const Variant values[] = {Variant(),
                            Variant::Null(),
                            Variant(""),
                            Variant::FromAnsi("\xC0\xE1\xE2"),
                            Variant(u""),
                            Variant(u"name 7"),
                            Variant(u"\u0411ab"),
                            Variant(u"a\u4E2D"),
                            Variant(u"\U0001F600"),
                            Variant::FromOleStr(u"ab\u0411"),
                            Variant(-12345),
                            Variant(2.5),
                            Variant(true),
                            Variant::FromDateTime(EncodeDate(2024, 2, 29))};
  for (const Variant& v : values) {
    SCOPED_TRACE(VarTypeAsText(v.VType()) + ": " + Utf16ToUtf8(v.ToUnicodeString()));
    EXPECT_EQ(v.AnsiTextSize(), v.ToAnsiString().size());
  }
}

// A text given as ASCII is measured without a look at it; any other text
// that replaces it, however it comes, is measured by what it holds (a
// character outside the BMP is two UTF-16 units but one "?" in ANSI).
TEST(Variant, TextKnownAsAsciiIsKnownUntilAnotherTextReplacesIt) {
  ASSERT_EQ(GetACP(), 1251u);
  Variant given;
  given.AssignAsciiAsWide("name 7");
  EXPECT_TRUE(given.KnownAscii());
  // The knowledge travels with a copy, and with a copy of a copy, so both still report the 6 bytes
  // of "name 7".
  for (const Variant& v : {Variant(given), Variant(Variant(given))}) {
    EXPECT_TRUE(v.KnownAscii());
    EXPECT_EQ(v.AnsiTextSize(), 6u);
  }
  EXPECT_FALSE(Variant(u"name 7").KnownAscii());  // not looked at: not known

  // This is three UTF-16 units but the two ANSI bytes "a?". If the ASCII mark outlived the
  // replacement, the size would come out as 3, which is how the cases below notice it.
  const std::u16string wide = u"a\U0001F600";
  struct Case {
    const char* name;
    std::function<void(Variant&)> replace;
  } cases[] = {
      {"wide text in place", [&](Variant& v) { v.AssignWideText(wide); }},
      {"ANSI text in place", [](Variant& v) { v.AssignAnsiText("\xC0\xE1"); }},
      {"copy of a wide text", [&](Variant& v) { v = Variant(wide); }},
      {"move of a wide text",
       [&](Variant& v) {
         Variant from(wide);
         v = std::move(from);
       }},
      {"a number, then a wide text",
       [&](Variant& v) {
         // The number in between must not merely hide the mark: it may not come back when the next
         // text arrives.
         v = Variant(5);
         v = Variant(wide);
       }},
      {"an OLE text", [&](Variant& v) { v = Variant::FromOleStr(wide); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variant v;
    // Every case starts from a text marked as ASCII, so there is a mark for the replacement to
    // remove.
    v.AssignAsciiAsWide("abc");
    c.replace(v);
    EXPECT_FALSE(v.KnownAscii());
    EXPECT_EQ(v.AnsiTextSize(), v.ToAnsiString().size());
  }
  // A value moved onto itself stays.
  Variant n(42);
  // Both names mean one object, so the next line moves n onto itself. Taking the value and then
  // emptying the source would leave it Empty.
  Variant& same = n;
  n = std::move(same);
  EXPECT_EQ(n.ToInt64(), 42);
}

TEST(VariantArray, BoundsElementsAndRedim) {
  // Bounds come in pairs, low then high, both inclusive: 1 to 3 makes three elements. Dimensions
  // are numbered from 1 in the bound functions.
  Variant a = VarArrayCreate({1, 3}, varVariant);
  EXPECT_TRUE(VarIsArray(a));
  EXPECT_EQ(VarArrayDimCount(a), 1);
  EXPECT_EQ(VarArrayLowBound(a, 1), 1);
  EXPECT_EQ(VarArrayHighBound(a, 1), 3);
  EXPECT_EQ(a.ElementCount(), 3u);
  EXPECT_EQ(a.ElementSize(), sizeof(Variant));
  EXPECT_TRUE(a.GetElement({2}).IsEmpty());
  a.SetElement({3}, Variant(30));
  // Item hands out the element itself, so the assignment writes straight into the array.
  a.Item(1) = Variant("one");
  // The raw data: element i lies at data + (i − low) × element size.
  const Variant* items = static_cast<const Variant*>(a.Data());
  EXPECT_EQ(items[0].ToAnsiString(), "one");
  EXPECT_EQ(items[2].ToInt32(), 30);
  // The argument is the new high bound, not a count. The low bound stays 1, surviving elements
  // keep their values and added ones start Empty.
  VarArrayRedim(a, 5);
  EXPECT_EQ(a.HighBound(), 5);
  EXPECT_EQ(a.GetElement({3}).ToInt32(), 30);
  EXPECT_TRUE(a.GetElement({5}).IsEmpty());
  VarArrayRedim(a, 1);
  EXPECT_EQ(a.ElementCount(), 1u);
  EXPECT_EQ(a.GetElement({1}).ToAnsiString(), "one");
  // With bounds 1 to 1, these are the nearest indexes on either side. Index 2 was valid before the
  // array shrank.
  for (int bad : {0, 2}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(a.GetElement({bad}), EVariantError);
    EXPECT_THROW(a.SetElement({bad}, Variant(1)), EVariantError);
  }
  // The number of indexes must match the number of dimensions.
  EXPECT_THROW(a.GetElement({1, 1}), EVariantError);
  EXPECT_THROW(a.LowBound(2), EVariantError);
  // On a value that is no array, asking for a bound raises, while the dimension count is simply 0.
  EXPECT_THROW(Variant(1).HighBound(), EVariantError);
  EXPECT_EQ(Variant(1).DimCount(), 0);
  // BCD and Null are refused as element kinds, and a list of bounds without a complete pair is
  // refused as well.
  EXPECT_THROW(VarArrayCreate({0, 1}, varFMTBcd), EVariantError);
  EXPECT_THROW(VarArrayCreate({0, 1}, varNull), EVariantError);
  EXPECT_THROW(VarArrayCreate({0}, varVariant), EVariantError);

  // A high bound one below the low bound is the way to write an array with no elements; it is not
  // an error.
  Variant empty = VarArrayCreate({0, -1}, varVariant);
  EXPECT_EQ(empty.ElementCount(), 0u);
}

TEST(VariantArray, TwoDimensionsRunDimensionOneFastest) {
  // The dimensions run 0 to 1 and 10 to 12, so there are 2 × 3 = 6 bytes. An element lies at i + 2
  // × (j − 10): {1, 10} at offset 1, {0, 11} at 2 and {1, 12} at 5.
  Variant grid = VarArrayCreate({0, 1, 10, 12}, varByte);
  EXPECT_EQ(grid.DimCount(), 2);
  EXPECT_EQ(grid.ElementCount(), 6u);
  grid.SetElement({1, 10}, Variant(1));
  grid.SetElement({0, 11}, Variant(2));
  grid.SetElement({1, 12}, Variant(3));
  const uint8_t* bytes = static_cast<const uint8_t*>(grid.Data());
  const uint8_t expected[6] = {0, 1, 2, 0, 0, 3};
  EXPECT_EQ(std::memcmp(bytes, expected, 6), 0);
  // Growing the last dimension to 13 appends a run of two elements, 2 × 4 = 8 in all. The step
  // between runs depends only on the first dimension, so {1, 12} stays at offset 5.
  grid.Redim(13);  // the last dimension grows
  EXPECT_EQ(grid.ElementCount(), 8u);
  EXPECT_EQ(grid.GetElement({1, 12}).ToInt32(), 3);
}

TEST(VariantArray, ByteArraysHoldBytes) {
  const uint8_t data[] = {1, 2, 255};
  Variant bytes = VarByteArrayOf(data, sizeof data);
  EXPECT_EQ(bytes.VType(), varArray | varByte);
  EXPECT_EQ(bytes.ElementCount(), 3u);
  EXPECT_EQ(bytes.ElementSize(), 1u);
  EXPECT_EQ(std::memcmp(bytes.Data(), data, 3), 0);
  EXPECT_EQ(bytes.GetElement({2}).VType(), varByte);
  EXPECT_EQ(bytes.GetElement({2}).ToInt32(), 255);
  // Storing converts to the element kind with its range check, so 256 raises instead of wrapping
  // round to 0.
  EXPECT_THROW(bytes.SetElement({0}, Variant(256)), EVariantTypeCastError);
  // Item gives a reference to a Variant, and a byte array contains none; typed arrays go through
  // GetElement and SetElement.
  EXPECT_THROW(bytes.Item(0), EVariantError);
  EXPECT_EQ(VarByteArrayOf(nullptr, 0).ElementCount(), 0u);
}

TEST(VariantArray, TypedArraysConvertWhatTheyStore) {
  Variant ints = VarArrayCreate({0, 2}, varInteger);
  EXPECT_EQ(ints.VType(), varArray | varInteger);
  EXPECT_EQ(ints.GetElement({0}).VType(), varInteger);  // zero, not Empty
  EXPECT_EQ(ints.GetElement({0}).ToInt32(), 0);
  // The text is converted on the way in, so what comes back is an integer. A text that is no
  // number raises further down.
  ints.SetElement({1}, Variant("42"));
  EXPECT_EQ(ints.GetElement({1}).VType(), varInteger);
  EXPECT_EQ(ints.GetElement({1}).ToInt32(), 42);
  ints.SetElement({2}, Variant::Null());  // a null element stays null
  EXPECT_TRUE(ints.GetElement({2}).IsNull());
  EXPECT_THROW(ints.SetElement({0}, Variant("x")), EVariantTypeCastError);
  EXPECT_THROW(ints.Item(0), EVariantError);
  Variant texts = VarArrayCreate({1, 1}, varUString);
  EXPECT_EQ(texts.GetElement({1}).VType(), varUString);
  EXPECT_EQ(texts.GetElement({1}).ToUnicodeString(), u"");
  texts.SetElement({1}, Variant(2.5));
  EXPECT_EQ(texts.GetElement({1}).ToUnicodeString(), u"2.5");
  // The element added by the resize has the array's kind, an empty Unicode text rather than an
  // Empty variant.
  texts.Redim(2);
  EXPECT_EQ(texts.GetElement({2}).VType(), varUString);
}

TEST(VariantArray, ReferenceSeesTheCallersArrayAndOwnsNothing) {
  Variant rows = VarArrayCreate({0, 9}, varVariant);
  // The reference keeps the address of the caller's variant, so that variant has to outlive it.
  Variant ref = Variant::RefToArray(&rows);
  // The tag is varByRef with varVariant and lacks the varArray bit. Code that wants to know
  // whether a value acts as an array should ask IsArray, which is true here, and not test that
  // bit.
  EXPECT_EQ(ref.VType(), 0x400C);
  EXPECT_EQ(ref.RefArray(), &rows);
  EXPECT_TRUE(ref.IsArray());
  EXPECT_EQ(ref.HighBound(), 9);
  rows.SetElement({4}, Variant(44));
  EXPECT_EQ(ref.GetElement({4}).ToInt32(), 44);
  ref.Item(5) = Variant("through the reference");
  EXPECT_EQ(rows.GetElement({5}).ToAnsiString(), "through the reference");
  EXPECT_EQ(ref.Data(), rows.Data());
  // Copying a reference copies the address, not the elements, unlike the deep copy of an array.
  Variant refCopy = ref;
  EXPECT_EQ(refCopy.RefArray(), &rows);
  EXPECT_THROW(Variant::RefToArray(nullptr), EVariantError);
  Variant notArray(1);
  EXPECT_THROW(Variant::RefToArray(&notArray), EVariantError);
}

TEST(Variant, ObjectReferencesKeepTheirFullAddress) {
  // An address above 4 GiB must survive (64-bit slot).
  void* high = reinterpret_cast<void*>(static_cast<uintptr_t>(0x123456789ABCDEF0ull));
  // The address is made up and points to no object, so it may be stored and returned but not
  // followed.
  Variant object = Variant::FromObject(high);
  EXPECT_EQ(object.VType(), varByRef);
  EXPECT_EQ(object.Object(), high);
  Variant copy = object;
  EXPECT_EQ(copy.Object(), high);
  EXPECT_EQ(Variant(1).Object(), nullptr);
  // Object references do not compare as equal even when they hold the same address. To test
  // identity, compare what Object returns.
  EXPECT_EQ(VarCompareValue(object, copy), R::vrNotEqual);
}

TEST(VarCompareValue, OrdersAcrossKinds) {
  // Ten o'clock at offset +2 and eight o'clock at offset 0 are the same instant, so the table
  // expects them to be equal although their clock fields differ.
  TSQLTimeStampOffset tenAtPlus2 =
      SQLTimeStampToOffset(DateTimeToSQLTimeStamp(43850 + 10.0 / 24), 2, 0);
  TSQLTimeStampOffset eightAtUtc =
      SQLTimeStampToOffset(DateTimeToSQLTimeStamp(43850 + 8.0 / 24), 0, 0);
  // These two share the date and are set apart by their fractions, which catches a comparison that
  // stops at whole seconds.
  TSQLTimeStamp five, seven;
  five.Year = seven.Year = 2020;
  five.Month = seven.Month = five.Day = seven.Day = 1;
  five.Fractions = 5;
  seven.Fractions = 7;
  struct Case {
    const char* name;
    Variant a, b;
    // The relation is that of a to b. vrNotEqual also stands for pairs without an order, such as
    // NaN, Null against a value, or a text that is no number against a number.
    R expected;
  };
  // Text against a number compares as numbers, so "10" is above 9, but two texts compare as texts,
  // so "10" is below "9". 9007199254740993 is 2^53 + 1; turned into a double it would round to
  // 2^53 and wrongly look equal. ANSI bytes count as unsigned: C0 as a signed char would be
  // negative and sort before "a".
  const Case cases[] = {
      {"int and double", Variant(1), Variant(1.0), R::vrEqual},
      {"int16 and uint64", Variant(int16_t(-1)), Variant(uint64_t(1)), R::vrLessThan},
      {"int64 max and uint64 max", Variant(int64_t(INT64_MAX)), Variant(uint64_t(UINT64_MAX)),
       R::vrLessThan},
      {"uint64 max and itself", Variant(uint64_t(UINT64_MAX)), Variant(uint64_t(UINT64_MAX)),
       R::vrEqual},
      {"int64 beyond double precision", Variant(int64_t(9007199254740993)),
       Variant(9007199254740992.0), R::vrGreaterThan},
      {"currency and int", Variant(Currency::FromRaw(15000)), Variant(1), R::vrGreaterThan},
      {"currency and double", Variant(Currency::FromRaw(1000)), Variant(0.1), R::vrEqual},
      {"bcd and double", Variant(StrToBcd("0.1")), Variant(0.1), R::vrEqual},
      {"bcd and int", Variant(StrToBcd("2.00")), Variant(2), R::vrEqual},
      {"bcd 0.25 and 0.5", Variant(StrToBcd("0.25")), Variant(StrToBcd("0.5")), R::vrLessThan},
      {"single and double", Variant(0.5f), Variant(0.25), R::vrGreaterThan},
      {"nan", Variant(std::nan("")), Variant(1.0), R::vrNotEqual},
      {"numeric text and number", Variant("10"), Variant(9), R::vrGreaterThan},
      {"number and numeric text", Variant(9), Variant("10"), R::vrLessThan},
      {"exponent text", Variant("1e3"), Variant(1000), R::vrEqual},
      {"blanks around a number", Variant(" 5 "), Variant(5.0), R::vrEqual},
      {"text that is no number", Variant("abc"), Variant(1), R::vrNotEqual},
      {"texts", Variant("a"), Variant("b"), R::vrLessThan},
      {"numeric texts compare as texts", Variant("10"), Variant("9"), R::vrLessThan},
      {"ansi bytes unsigned", Variant::FromAnsi("\xC0"), Variant("a"), R::vrGreaterThan},
      {"unicode and ole", Variant(u"x"), Variant::FromOleStr(u"x"), R::vrEqual},
      {"null and null", Variant::Null(), Variant::Null(), R::vrEqual},
      {"empty and empty", Variant(), Variant(), R::vrEqual},
      {"null and value", Variant::Null(), Variant(1), R::vrNotEqual},
      {"value and null", Variant(1), Variant::Null(), R::vrNotEqual},
      {"empty and null", Variant(), Variant::Null(), R::vrNotEqual},
      {"empty and zero", Variant(), Variant(0), R::vrNotEqual},
      {"booleans", Variant(false), Variant(true), R::vrLessThan},
      {"boolean and number", Variant(true), Variant(1), R::vrEqual},
      {"boolean and text", Variant(true), Variant("True"), R::vrEqual},
      {"boolean and bad text", Variant(true), Variant("x"), R::vrNotEqual},
      {"date and double", Variant::FromDateTime(1.5), Variant(1.5), R::vrEqual},
      {"date and date text", Variant::FromDateTime(43850), Variant("2020-01-20"), R::vrEqual},
      {"date and later text", Variant::FromDateTime(43850), Variant("2020-01-21"), R::vrLessThan},
      {"date and bad text", Variant::FromDateTime(43850), Variant("x"), R::vrNotEqual},
      {"time stamps by fractions", Variant(five), Variant(seven), R::vrLessThan},
      {"time stamp and date", Variant(DateTimeToSQLTimeStamp(43850)), Variant::FromDateTime(43850),
       R::vrEqual},
      {"offsets moved to UTC", Variant(tenAtPlus2), Variant(eightAtUtc), R::vrEqual},
      {"arrays", VarArrayOf({Variant(1)}), VarArrayOf({Variant(1)}), R::vrNotEqual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VarCompareValue(c.a, c.b), c.expected);
  }
  // Kinds may differ as long as the values match, yet Null and Empty are not the same value.
  EXPECT_TRUE(VarSameValue(Variant(2), Variant(2.0)));
  EXPECT_FALSE(VarSameValue(Variant::Null(), Variant()));
}

}  // namespace
}  // namespace vex
