// The ways a program hands text to a parameter or a field, and the getters
// that give it back, for the text round trips of every road: AsString and
// SetAsString and a Variant of std::string speak UTF-8, AsAnsiString and
// Variant::FromAnsi the process ANSI code page, AsWideString and a Variant of
// std::u16string UTF-16 (docs/DESIGN.md, section 4).
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "CodePages.h"
#include "DBAccess.h"

namespace vex::test {

enum TTextSetter { kSetAsString, kSetAsWideString, kAnsiVariant, kWideVariant, kUtf8Variant };
inline constexpr TTextSetter kTextSetters[] = {kSetAsString, kSetAsWideString, kAnsiVariant,
                                               kWideVariant, kUtf8Variant};
inline constexpr int kTextSetterCount = static_cast<int>(std::size(kTextSetters));

inline const char* TextSetterName(TTextSetter setter) {
  static const char* const names[] = {"SetAsString", "SetAsWideString", "Variant::FromAnsi",
                                      "Variant(u16string)", "Variant(std::string)"};
  return names[setter];
}

inline void SetParamText(TDAParam* param, TTextSetter setter, const std::string& utf8) {
  switch (setter) {
    case kSetAsString:
      param->SetAsString(utf8);
      break;
    case kSetAsWideString:
      param->SetAsWideString(Utf8ToUtf16(utf8));
      break;
    case kAnsiVariant:
      param->SetValue(Variant::FromAnsi(Utf8ToAnsi(utf8)));
      break;
    case kWideVariant:
      param->SetValue(Variant(Utf8ToUtf16(utf8)));
      break;
    case kUtf8Variant:
      param->SetValue(Variant(utf8));
      break;
  }
}

inline void SetFieldText(TField* field, TTextSetter setter, const std::string& utf8) {
  switch (setter) {
    case kSetAsString:
      field->SetAsString(utf8);
      break;
    case kSetAsWideString:
      field->SetAsWideString(Utf8ToUtf16(utf8));
      break;
    case kAnsiVariant:
      field->SetValue(Variant::FromAnsi(Utf8ToAnsi(utf8)));
      break;
    case kWideVariant:
      field->SetValue(Variant(Utf8ToUtf16(utf8)));
      break;
    case kUtf8Variant:
      field->SetValue(Variant(utf8));
      break;
  }
}

// Each getter of the field gives the text in its own form.
inline void ExpectFieldText(TField* field, const std::string& utf8) {
  SCOPED_TRACE(field->FieldName());
  EXPECT_EQ(field->AsString(), utf8);
  EXPECT_EQ(field->AsWideString(), Utf8ToUtf16(utf8));
  EXPECT_EQ(field->AsAnsiString(), Utf8ToAnsi(utf8));
  EXPECT_EQ(field->Value().ToUnicodeString(), Utf8ToUtf16(utf8));
}

}  // namespace vex::test
