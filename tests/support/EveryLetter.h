// What the text tests of every road share: the process ANSI code page set
// for a scope, and the check that a field gives a text's letters through
// each of its getters.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "CodePages.h"
#include "Fields.h"

namespace vex::test {

// Sets the process ANSI code page for a scope.
class TAnsiPage {
 public:
  explicit TAnsiPage(unsigned page) : FSaved(GetACP()) { SetACP(page); }
  ~TAnsiPage() { SetACP(FSaved); }
  TAnsiPage(const TAnsiPage&) = delete;
  TAnsiPage& operator=(const TAnsiPage&) = delete;

 private:
  unsigned FSaved;
};

// Each getter gives the letters in its own form; AsAnsiString the bytes of
// the process ANSI code page.
inline void ExpectLetters(TField* field, const std::string& utf8) {
  SCOPED_TRACE(field->FieldName());
  EXPECT_EQ(field->AsString(), utf8);
  EXPECT_EQ(field->AsWideString(), Utf8ToUtf16(utf8));
  EXPECT_EQ(field->Text(), utf8);
  EXPECT_EQ(field->AsAnsiString(), Utf8ToAnsi(utf8));
}

}  // namespace vex::test
