// The value a record storage hands out for a string column shown through a
// map rule as another type: trailing blanks are trimmed only from text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CRAccess_RecordSet.h"
#include "RecordSetSupport.h"

namespace vex {
namespace {

using test::TTestRecordSet;

// The trim ran over the converted value as if it were text: the integer 32
// (bytes 20 00 00 00) came back as 0, and 0x2020 as 0x2000.
TEST(MappedFieldValue, TrimLeavesAConvertedValueAlone) {
  const struct {
    const char* name;
    const char* stored;
    int32_t want;
  } cases[] = {{"32", "32", 32}, {"8224 (two blank bytes)", "8224", 8224}, {"padded", "32  ", 32}};
  for (bool fixed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fixed ? " fixed" : " varying"));
      TTestRecordSet rs({{"c", dtAStr, 10}}, {{Variant(AnsiString(c.stored))}});
      rs.DataTypeMap().AddRule("c", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, "");
      rs.SetTrimFixedChar(true);
      rs.SetTrimVarChar(true);
      rs.Open();
      rs.F("c")->SetFixed(fixed);
      void* rec = nullptr;
      rs.AllocRecBuf(rec);
      rs.GetNextRecord(rec);
      int32_t value = -1;
      bool blank = true;
      rs.GetField(rs.F("c"), rec, &value, true, blank);
      EXPECT_FALSE(blank);
      EXPECT_EQ(value, c.want);
      // The stored text itself is still trimmed.
      char text[16] = {};
      rs.GetField(rs.F("c"), rec, text, false, blank);
      EXPECT_STREQ(text, c.stored[2] == ' ' ? "32" : c.stored);
      TData::FreeRecBuf(rec);
    }
  }
}

// A string shown as a longer string is text still, and is trimmed.
TEST(MappedFieldValue, TextShownAsLongerTextIsTrimmed) {
  TTestRecordSet rs({{"c", dtAStr, 6}}, {{Variant(AnsiString("ab  "))}});
  rs.DataTypeMap().AddRule("c", 0, -1, -1, -1, -1, dtWStr, 12, -1, false, "");
  rs.SetTrimVarChar(true);
  rs.Open();
  ASSERT_NE(rs.F("c")->OnDemandConverter(), nullptr);
  void* rec = nullptr;
  rs.AllocRecBuf(rec);
  rs.GetNextRecord(rec);
  char16_t text[16] = {};
  bool blank = true;
  rs.GetField(rs.F("c"), rec, text, true, blank);
  EXPECT_EQ(std::u16string(text), u"ab");
  TData::FreeRecBuf(rec);
}

}  // namespace
}  // namespace vex
