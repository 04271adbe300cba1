/*
 * Pins the text that Format and FormatFloatGeneral produce, the errors Format raises, the message
 * of VEX_ASSERT, and the rethrowing and cloning of exceptions. The formatting cases are tables of
 * finished strings compared with literals, so they depend on the decimal separator being a point
 * unless a test changes it.
 */
#include <gtest/gtest.h>

#include "Exceptions.h"
#include "Format.h"

namespace vex {
namespace {

TEST(Format, WritesEachTypeAsTheLanguageSays) {
  struct Case {
    const char* name;
    std::string actual;
    const char* expected;
  };
  // In the index case, %1:s takes "b" and %0:s takes "a"; the plain %s goes on from the last index
  // used, giving "b" again. The star takes 4 as the width before 7 is used as the value.
  const Case cases[] = {
      {"text", Format("a%sb", "x"), "axb"},
      {"percent", Format("100%%"), "100%"},
      {"decimal", Format("%d", -42), "-42"},
      {"decimal min digits", Format("%.5d", 42), "00042"},
      {"unsigned of negative int", Format("%u", -1), "4294967295"},
      {"hex upper", Format("%x", 255), "FF"},
      {"hex of negative int is 32-bit", Format("%x", -1), "FFFFFFFF"},
      {"hex 64-bit", Format("%x", -1LL), "FFFFFFFFFFFFFFFF"},
      {"hex min digits", Format("%.8x", 0x1A), "0000001A"},
      {"fixed default places", Format("%f", 1.5), "1.50"},
      {"fixed places", Format("%.3f", 2.0), "2.000"},
      {"general", Format("%g", 0.1), "0.1"},
      {"general exponent", Format("%g", 1e30), "1E30"},
      {"exponent", Format("%e", 1500.0), "1.50000000000000E+003"},
      {"thousands", Format("%n", 1234567.891), "1,234,567.89"},
      {"width right", Format("[%5s]", "ab"), "[   ab]"},
      {"width left", Format("[%-5d]", 7), "[7    ]"},
      {"star width", Format("[%*d]", 4, 7), "[   7]"},
      {"index", Format("%1:s-%0:s-%s", "a", "b"), "b-a-b"},
      {"surplus ignored", Format("%d", 1, 2, 3), "1"},
      {"char", Format("%s", 'z'), "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(Format, UsesTheSettingsDecimalSeparator) {
  // The settings are shared with other callers of Format, so the comma must not outlive this test.
  TFormatSettingsScope restore;
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(Format("%.1f", 2.5), "2,5");
  EXPECT_EQ(Format("%g", 1.5e-7), "1,5E-7");
}

TEST(Format, RaisesOnMissingOrIncompatibleArgument) {
  EXPECT_THROW(Format("%d %d", 1), EConvertError);
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  // Arguments are not converted between kinds: %s refuses an integer, and %f refuses the integer 5
  // although 5.0 would do.
  EXPECT_THROW(Format("%s", 5), EConvertError);
  EXPECT_THROW(Format("%f", 5), EConvertError);
  EXPECT_THROW(Format("%q", 5), EConvertError);
  EXPECT_THROW(Format("50%"), EConvertError);
  try {
    Format("%d %d", 1);
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "No argument for format '%d %d'");
  }
}

TEST(FormatFloatGeneral, WritesFifteenDigitsWithoutTrailingZeros) {
  struct Case {
    long double value;
    const char* expected;
  };
  // 123456789012345 has exactly 15 digits and stays plain; 1e15 would need 16 and changes to an
  // exponent. Negative zero loses its sign.
  const Case cases[] = {
      {0.0L, "0"},
      {-0.0L, "0"},
      {1.0L, "1"},
      {0.1L, "0.1"},
      {1e30L, "1E30"},
      {1.5e-7L, "1.5E-7"},
      {-2.5e-10L, "-2.5E-10"},
      {123456789012345.0L, "123456789012345"},
      {1e15L, "1E15"},
      {1.0L / 3, "0.333333333333333"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatFloatGeneral(c.value, 15), c.expected);
  }
}

TEST(Assertion, NamesUnitAndLine) {
  // The assertion must stay exactly two lines below this one; a line put in between makes the
  // expected number wrong.
  const int line = __LINE__ + 2;
  try {
    VEX_ASSERT(1 == 2);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Assertion failed (FormatTest.cpp, line " + std::to_string(line) + ")");
  }
}

TEST(Exception, ThrowKeepsTheMostDerivedClass) {
  EOSError original("disk gone", 5);
  // Throwing through a plain "throw base" would copy only the Exception part and lose the error
  // code. Throw and Clone must therefore keep the real class.
  const Exception& base = original;
  try {
    base.Throw();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), 5);
    EXPECT_EQ(e.Message(), "disk gone");
  }
  std::exception_ptr p = base.Clone();
  EXPECT_THROW(std::rethrow_exception(p), EOSError);
}

}  // namespace
}  // namespace vex
