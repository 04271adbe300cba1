// The string converters: text of the four storage forms into text, memo
// blobs, binary, variants and GUID text; the bounded copy, re-encoding
// through the ANSI code page and the GUID check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CRDataConverters.h"
#include "CodePages.h"
#include "ConverterTestSupport.h"
#include "ConverterTextSource.h"
#include "MemData.h"
#include "TempDir.h"
#include "Variants.h"

namespace vex {
namespace {

using test::BlobContent;
using test::BytesOf;
using test::TConverterCall;
using test::TConverterFixture;
using test::TConverterResult;
using test::TextIn;

using TForm = test::TTextForm;
using test::IsExt;
using test::IsWide;
using test::TTextSource;

// The converter of a source form into a destination, by the destination's
// name (AStr, ExtAStr, WStr, ExtWStr, Bytes, VarBytes, ExtVarBytes).
TConvertProcedure ConverterOf(TForm source, const std::string& dest) {
  using C = TDataConverters;
  // The columns of ByForm follow the numeric values of TForm, because the lookup below casts the
  // form to an index. A converter placed in the wrong column would be run on a source stored in
  // another form.
  struct TRow {
    const char* Dest;
    TConvertProcedure ByForm[4];
  };
  static const TRow rows[] = {
      {"AStr", {C::AStrToAStr, C::ExtAStrToAStr, C::WStrToAStr, C::ExtWStrToAStr}},
      {"ExtAStr", {C::AStrToExtAStr, C::ExtAStrToExtAStr, C::WStrToExtAStr, C::ExtWStrToExtAStr}},
      {"WStr", {C::AStrToWStr, C::ExtAStrToWStr, C::WStrToWStr, C::ExtWStrToWStr}},
      {"ExtWStr", {C::AStrToExtWStr, C::ExtAStrToExtWStr, C::WStrToExtWStr, C::ExtWStrToExtWStr}},
      {"Bytes", {C::AStrToBytes, C::ExtAStrToBytes, C::WStrToBytes, C::ExtWStrToBytes}},
      {"VarBytes",
       {C::AStrToVarBytes, C::ExtAStrToVarBytes, C::WStrToVarBytes, C::ExtWStrToVarBytes}},
      {"ExtVarBytes",
       {C::AStrToExtVarBytes, C::ExtAStrToExtVarBytes, C::WStrToExtVarBytes,
        C::ExtWStrToExtVarBytes}},
      {"Memo", {C::AStrToMemo, C::ExtAStrToMemo, C::WStrToMemo, C::ExtWStrToMemo}},
      {"WideMemo",
       {C::AStrToWideMemo, C::ExtAStrToWideMemo, C::WStrToWideMemo, C::ExtWStrToWideMemo}},
      {"Variant", {C::AStrToVariant, C::ExtAStrToVariant, C::WStrToVariant, C::ExtWStrToVariant}},
      {"Guid", {C::AStrToGuid, C::ExtAStrToGuid, C::WStrToGuid, C::ExtWStrToGuid}},
  };
  // Names are compared as whole text with case, so "astr" finds nothing. ADD_FAILURE marks the
  // test as failed but does not stop it, and the caller then receives nullptr.
  for (const TRow& row : rows)
    if (dest == row.Dest) return row.ByForm[static_cast<int>(source)];
  ADD_FAILURE() << "no converter to " << dest;
  return nullptr;
}

// The two tables are indexed in parallel, and a form's name also serves as a destination key for
// ConverterOf, so the names must match the first four rows there.
const auto& kForms = test::kTextForms;
const auto& kFormNames = test::kTextFormNames;

// ---- Text to text ----

struct TCopyCase {
  const char* Name;
  std::string Text;  // UTF-8
  // Counted in units of the source form, not bytes: offset 2 in "abcdef" leaves "cdef" for the
  // UTF-16 forms too.
  int SourceOffset;
  int DestOffset;
  // The room in units without the terminator. The in-record buffers below get one unit more.
  int DestLen;
  // Decides whether an overlong text is cut or refused. The status is csStringTruncated in both
  // cases, so only the destination tells them apart.
  bool Ignore;
  TConvertStatus Status;
  const char* Written;  // whole destination text; nullptr: nothing written
  // What remains of the source after the offset, not what was copied: "abcde" cut to four units
  // still reports 5.
  int SourceLen;        // as left by the converter
  // The length written on success, so a room of 10 becomes 4 for "cdef". After a refusal the value
  // is still 4, as passed in.
  int DestLenAfter;
};

// Every source form into every text form: the bounded copy.
TEST(StringConvertersTest, BoundedCopyBetweenTextForms) {
  // DestOffset is 0 in every row, since a kept prefix needs initial content; the next test covers
  // it.
  const TCopyCase cases[] = {
      {"fits exactly", "abcd", 0, 0, 4, false, csSuccess, "abcd", 4, 4},
      {"one too long refused", "abcde", 0, 0, 4, false, csStringTruncated, nullptr, 5, 4},
      {"one too long cut", "abcde", 0, 0, 4, true, csStringTruncated, "abcd", 5, 4},
      {"empty", "", 0, 0, 4, false, csSuccess, "", 0, 0},
      {"from a source offset", "abcdef", 2, 0, 10, false, csSuccess, "cdef", 4, 4},
      {"Cyrillic counts one unit each", "Привет", 0, 0, 6, false, csSuccess, "Привет", 6, 6},
  };
  // Four source forms, four destination forms and six cases give 96 runs, each with its own
  // fixture, so nothing carries over between them.
  for (size_t f = 0; f < 4; ++f) {
    for (size_t d = 0; d < 4; ++d) {
      for (const TCopyCase& c : cases) {
        SCOPED_TRACE(std::string(kFormNames[f]) + " to " + kFormNames[d] + ": " + c.Name);
        TConverterFixture fixture;
        // The text is supplied in both encodings and the form selects the one used. The fixture is
        // declared first and so outlives the source built on its heap.
        const TTextSource source(fixture.Heap, kForms[f], Utf8ToAnsi(c.Text), Utf8ToUtf16(c.Text));
        TConverterCall call;
        call.Source = source.Bytes();
        call.SourceOffset = c.SourceOffset;
        call.DestOffset = c.DestOffset;
        call.DestLen = c.DestLen;
        call.Ignore = c.Ignore;
        const size_t unit = IsWide(kForms[d]) ? 2 : 1;
        // A heap form keeps only a pointer in the record. An in-record form needs the text and its
        // terminator: for a room of 4 that is 5 bytes in ANSI and 10 in UTF-16.
        call.DestSize = IsExt(kForms[d]) ? sizeof(void*) : unit * (c.DestLen + 1);
        // Starting from a null pointer lets the refused case show that no buffer was stored.
        if (IsExt(kForms[d])) call.DestInit = BytesOf<void*>(nullptr);
        const TConverterResult r = fixture.Run(ConverterOf(kForms[f], kFormNames[d]), call);
        EXPECT_EQ(r.Status, c.Status);
        if (c.Written == nullptr) {
          EXPECT_TRUE(IsExt(kForms[d]) ? r.As<void*>() == nullptr : r.Untouched());
        } else {
          EXPECT_EQ(TextIn(r, kForms[d]), c.Written);
        }
        EXPECT_EQ(r.SourceLen, c.SourceLen);
        EXPECT_EQ(r.DestLen, c.DestLenAfter);
      }
    }
  }
}

TEST(StringConvertersTest, DestOffsetKeepsThePrefix) {
  TConverterFixture fixture;
  // Heap text: the first three characters of the old buffer stay, the old
  // buffer goes back to the heap.
  const TTextSource source(fixture.Heap, TForm::ExtAStr, "xyz", u"");
  // This pointer is kept only to compare addresses after the run; its text must not be read once
  // the converter has replaced the buffer.
  char* old = fixture.Heap.AllocStr("abcdef");
  TConverterCall call;
  call.Source = source.Bytes();
  call.DestOffset = 3;
  call.DestLen = 10;
  call.DestSize = sizeof(void*);
  call.DestInit = BytesOf(old);
  TConverterResult r = fixture.Run(TDataConverters::ExtAStrToExtAStr, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(TextIn(r, TForm::ExtAStr), "abcxyz");
  // The resulting length includes the kept prefix: 3 old characters plus 3 new ones.
  EXPECT_EQ(r.DestLen, 6);
  EXPECT_NE(r.As<void*>(), static_cast<void*>(old));

  // In-record UTF-16 text: written from unit 3, the units before it kept.
  call.DestInit = std::string("A\0B\0C\0D\0", 8);
  // The source, the offset of 3 and the room of 10 carry over from the first run. Ten units and a
  // terminator take 22 bytes, and the "D" in unit 3 is overwritten by "x".
  call.DestSize = 2 * 11;
  r = fixture.Run(TDataConverters::ExtAStrToWStr, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(TextIn(r, TForm::WStr), "ABCxyz");
}

// Re-encoding goes through the process ANSI code page (1251 here), checked
// against Python's codecs; a character without a mapping becomes one "?".
TEST(StringConvertersTest, ReEncodingThroughTheAnsiCodePage) {
  // The script prints hexadecimal digits, so the expected bytes do not depend on the encoding of
  // Python's output.
  const std::vector<std::string> lines = test::RunPython(
      "s = 'Ёжик в тумане, № 5'\n"
      "print(s.encode('cp1251').hex())\n"
      "print(s.encode('utf-16-le').hex())\n");
  ASSERT_EQ(lines.size(), 2u);
  auto unhex = [](const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  };
  const std::string ansi = unhex(lines[0]);
  const std::string utf16le = unhex(lines[1]);
  // Two bytes make one unit, hence the halved size. Reading the little-endian bytes directly as
  // char16_t relies on a little-endian host.
  const std::u16string wide(reinterpret_cast<const char16_t*>(utf16le.data()), utf16le.size() / 2);

  TConverterFixture fixture;
  const TTextSource ansiSource(fixture.Heap, TForm::AStr, ansi, u"");
  TConverterCall call;
  call.Source = ansiSource.Bytes();
  call.DestLen = 40;
  call.DestSize = 2 * 41;
  TConverterResult r = fixture.Run(TDataConverters::AStrToWStr, call);
  EXPECT_EQ(r.Status, csSuccess);
  // Two bytes beyond the text are compared as well, so the UTF-16 terminator is checked too.
  EXPECT_EQ(test::Hex(r.Bytes(utf16le.size() + 2)), test::Hex(utf16le + std::string(2, '\0')));

  const TTextSource wideSource(fixture.Heap, TForm::WStr, "", wide);
  call.Source = wideSource.Bytes();
  // Only the buffer shrinks to single bytes; the room of 40 characters stays from the first run.
  call.DestSize = 41;
  r = fixture.Run(TDataConverters::WStrToAStr, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(test::Hex(r.Bytes(ansi.size() + 1)), test::Hex(ansi + '\0'));

  // A Chinese character and an emoji (two UTF-16 units): one "?" each.
  const TTextSource unmapped(fixture.Heap, TForm::WStr, "", u"a\u4E2Db\U0001F600c");
  call.Source = unmapped.Bytes();
  // The source has six UTF-16 units, but its conversion has five characters. Success with a room
  // of 5 shows that the limit applies to the converted text.
  call.DestLen = 5;
  call.DestSize = 6;
  r = fixture.Run(TDataConverters::WStrToAStr, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(std::string(r.Dest.c_str()), "a?b?c");
  EXPECT_EQ(r.DestLen, 5);
}

// ---- Text to binary ----

TEST(StringConvertersTest, Binary) {
  TConverterFixture fixture;
  const TTextSource wide(fixture.Heap, TForm::ExtWStr, "", u"AB");
  TConverterCall call;
  call.Source = wide.Bytes();
  // Binary lengths count bytes: "AB" in UTF-16 gives 4, and the remaining 2 bytes of the fixed
  // field are filled with zeros.
  call.DestLen = 6;
  call.DestSize = 6;
  TConverterResult r = fixture.Run(TDataConverters::ExtWStrToBytes, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(test::Hex(r.Dest), "41 00 42 00 00 00");
  EXPECT_EQ(r.DestLen, 4);
  EXPECT_EQ(r.SourceLen, 4);

  // A UTF-16 source counts bytes: offset 1 starts inside the first unit.
  call.SourceOffset = 1;
  call.DestLen = 2;
  // A variable binary starts with a two-byte length, so a room of 2 needs 4 bytes.
  call.DestSize = 4;
  r = fixture.Run(TDataConverters::ExtWStrToVarBytes, call);
  // Of the 4 source bytes 3 remain after the offset, one more than the room, so without Ignore
  // nothing is written.
  EXPECT_EQ(r.Status, csBinaryTruncated);
  EXPECT_TRUE(r.Untouched());
  EXPECT_EQ(r.SourceLen, 3);
  call.Ignore = true;
  r = fixture.Run(TDataConverters::ExtWStrToVarBytes, call);
  EXPECT_EQ(r.Status, csBinaryTruncated);
  // The length 2 is stored low byte first, followed by the source bytes at offsets 1 and 2, which
  // are 00 and 42.
  EXPECT_EQ(test::Hex(r.Dest), "02 00 00 42");

  const TTextSource ansi(fixture.Heap, TForm::AStr, "\xC0\xC1z", u"");
  // A fresh call drops the source offset and the Ignore flag set for the previous runs.
  call = TConverterCall{};
  call.Source = ansi.Bytes();
  call.DestLen = 8;
  call.DestSize = sizeof(void*);
  call.DestInit = BytesOf<void*>(nullptr);
  r = fixture.Run(TDataConverters::AStrToExtVarBytes, call);
  EXPECT_EQ(r.Status, csSuccess);
  const char* buf = static_cast<const char*>(r.As<void*>());
  ASSERT_NE(buf, nullptr);
  // The record holds a pointer to a buffer with the same length prefix. The ANSI bytes pass
  // through unchanged, including those above 7F.
  EXPECT_EQ(test::Hex(std::string(buf, 5)), "03 00 c0 c1 7a");

  // An empty text: only zeros in a fixed binary.
  const TTextSource empty(fixture.Heap, TForm::AStr, "", u"");
  call = TConverterCall{};
  call.Source = empty.Bytes();
  call.DestLen = 3;
  call.DestSize = 3;
  r = fixture.Run(TDataConverters::AStrToBytes, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(test::Hex(r.Dest), "00 00 00");
  EXPECT_EQ(r.DestLen, 0);
}

// ---- Memos ----

TEST(StringConvertersTest, Memo) {
  TConverterFixture fixture;
  auto memo = MakeSharedRef<TBlob>(false);
  memo->Write(0, 9, "old text!");
  const TTextSource wide(fixture.Heap, TForm::WStr, "", u"Жук");
  TConverterCall call;
  call.Source = wide.Bytes();
  call.DestSize = sizeof(void*);
  // The record carries a raw pointer, so memo must stay alive through the runs. Its content also
  // carries over from one run to the next.
  call.DestInit = BytesOf(memo.Get());
  // No room and no offset: the whole text, the old content gone.
  TConverterResult r = fixture.Run(TDataConverters::WStrToMemo, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(BlobContent(*memo), Utf8ToAnsi("Жук"));
  EXPECT_EQ(r.DestLen, 3);

  // A nonzero room does limit the text: three characters do not fit into 2, so the blob keeps the
  // result of the previous run until Ignore allows the cut.
  call.DestLen = 2;
  r = fixture.Run(TDataConverters::WStrToMemo, call);
  EXPECT_EQ(r.Status, csStringTruncated);
  EXPECT_EQ(BlobContent(*memo), Utf8ToAnsi("Жук"));
  call.Ignore = true;
  r = fixture.Run(TDataConverters::WStrToMemo, call);
  EXPECT_EQ(r.Status, csStringTruncated);
  EXPECT_EQ(BlobContent(*memo), Utf8ToAnsi("Жу"));

  // Into a Unicode blob positions count characters: offset 1 is byte 2.
  auto wideMemo = MakeSharedRef<TBlob>(true);
  // The size is passed explicitly because the UTF-16 bytes of "xy" contain zeros that would end a
  // C string.
  wideMemo->Write(0, 4, "x\0y\0");
  const TTextSource ansi(fixture.Heap, TForm::ExtAStr, Utf8ToAnsi("Ёж"), u"");
  call = TConverterCall{};
  call.Source = ansi.Bytes();
  call.DestOffset = 1;
  call.DestLen = 5;
  call.DestSize = sizeof(void*);
  call.DestInit = BytesOf(wideMemo.Get());
  r = fixture.Run(TDataConverters::ExtAStrToWideMemo, call);
  EXPECT_EQ(r.Status, csSuccess);
  const std::u16string expected = u"xЁж";
  // "x" is kept, "y" is overwritten, and the blob grows to three characters, or 6 bytes. The
  // reported length of 3 counts the kept character.
  EXPECT_EQ(BlobContent(*wideMemo), std::string(reinterpret_cast<const char*>(expected.data()), 6));
  EXPECT_EQ(r.DestLen, 3);
}

// ---- Variants ----

TEST(StringConvertersTest, VariantTakesTheWholeText) {
  for (size_t f = 0; f < 4; ++f) {
    SCOPED_TRACE(kFormNames[f]);
    TConverterFixture fixture;
    const TTextSource source(fixture.Heap, kForms[f], Utf8ToAnsi("Дом 7"), u"Дом 7");
    auto object = MakeSharedRef<TVariantObject>();
    TConverterCall call;
    call.Source = source.Bytes();
    call.SourceOffset = 2;  // not used
    call.DestLen = 1;       // not used
    call.DestSize = sizeof(void*);
    call.DestInit = BytesOf(object.Get());
    const TConverterResult r = fixture.Run(ConverterOf(kForms[f], "Variant"), call);
    EXPECT_EQ(r.Status, csSuccess);
    const Variant& v = object->Value();
    if (IsWide(kForms[f])) {
      EXPECT_EQ(v.VType(), varOleStr);
      EXPECT_EQ(v.ToUnicodeString(), u"Дом 7");
      // The source length is in bytes and ignores the offset: five characters make 10 bytes in
      // UTF-16 and 5 in ANSI.
      EXPECT_EQ(r.SourceLen, 10);
    } else {
      EXPECT_EQ(v.VType(), varString);
      EXPECT_EQ(v.ToAnsiString(), Utf8ToAnsi("Дом 7"));
      EXPECT_EQ(r.SourceLen, 5);
    }
  }
}

// ---- GUID text ----

TEST(StringConvertersTest, GuidText) {
  struct TCase {
    const char* Name;
    std::string Text;
    bool Ignore;
    TConvertStatus Status;
    const char* Written;  // nullptr: nothing written
  };
  // Written in place of an invalid text when Ignore is set; the status still reports the invalid
  // value.
  const char* zero = "{00000000-0000-0000-0000-000000000000}";
  const TCase cases[] = {
      {"braces added", "6F9619FF-8B86-D011-B42D-00C04FC964FF", false, csSuccess,
       "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
      {"trimmed, case kept", " \t{6f9619ff-8b86-d011-b42d-00c04fc964ff}\r\n", false, csSuccess,
       "{6f9619ff-8b86-d011-b42d-00c04fc964ff}"},
      {"one brace added", "{6F9619FF-8B86-D011-B42D-00C04FC964FF", false, csSuccess,
       "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
      {"only braces", "{}", false, csInvalidGUIDValue, nullptr},
      {"one character", "7", true, csInvalidGUIDValue, zero},
      {"empty", "", true, csInvalidGUIDValue, zero},
      {"no hyphens", "{6F9619FF8B86D011B42D00C04FC964FF}", false, csInvalidGUIDValue, nullptr},
      {"a letter beyond F", "{6F9619FF-8B86-D011-B42D-00C04FC964FG}", true, csInvalidGUIDValue,
       zero},
  };
  for (size_t f = 0; f < 4; ++f) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(kFormNames[f]) + ": " + c.Name);
      TConverterFixture fixture;
      // The texts are plain ASCII, so the same bytes serve as ANSI text without conversion.
      const TTextSource source(fixture.Heap, kForms[f], c.Text, Utf8ToUtf16(c.Text));
      TConverterCall call;
      call.Source = source.Bytes();
      call.Ignore = c.Ignore;
      call.DestLen = 5;  // the converter's own capacity of 38 applies
      // Room for 38 characters and a terminator in single bytes, whatever the source form.
      call.DestSize = 39;
      const TConverterResult r = fixture.Run(ConverterOf(kForms[f], "Guid"), call);
      EXPECT_EQ(r.Status, c.Status);
      if (c.Written == nullptr) {
        EXPECT_TRUE(r.Untouched());
      } else {
        // The whole buffer is compared, terminator included. Both lengths are 38 in every written
        // case, even for a source of 36 characters, one or none.
        EXPECT_EQ(r.Dest, std::string(c.Written) + '\0');
        EXPECT_EQ(r.DestLen, 38);
        EXPECT_EQ(r.SourceLen, 38);
      }
    }
  }
}

}  // namespace
}  // namespace vex
