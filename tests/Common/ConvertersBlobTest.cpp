// Blob access of the converters and the blob and memo converters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePages.h"
#include "ConverterTestSupport.h"
#include "DateUtils.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::BlobContent;
using test::BytesOf;
using test::ExpectWritten;
using test::Hex;
using test::TConverterCall;
using test::TConverterFixture;
using test::TConverterResult;
using DC = TDataConverters;

// An empty string skips the Write, so such a blob stays as it was constructed instead of receiving
// a write of length 0. Tests take raw slots from the returned reference, so it must stay in scope
// as long as a slot or a call uses the blob.
TSharedRef<TBlob> MakeBlob(const std::string& bytes, bool isUnicode = false) {
  auto blob = MakeSharedRef<TBlob>(isUnicode);
  if (!bytes.empty()) blob->Write(0, static_cast<int>(bytes.size()), bytes.data());
  return blob;
}

// A call whose source slot holds the blob.
TConverterCall BlobCall(TBlob& blob) {
  TConverterCall call;
  // The source bytes are the pointer itself, not the blob's content, because blob converters read
  // a slot that points to a TBlob. Nothing here extends the blob's life; the caller's TSharedRef
  // has to outlive the Run.
  call.Source = BytesOf(&blob);
  return call;
}

// ---------------------------------------------------------------------------
// Blob access

TEST(BlobConvertersTest, WriteBufToBlob) {
  struct TCase {
    const char* Name;
    int BufOffset, DestOffset, DestLen;
    bool Ignore;
    // DestLen is both input and output: here it is the room offered, where 0 means no limit, and
    // WrittenLen is what the call leaves in it.
    TConvertStatus Status;
    std::string Content;
    int WrittenLen;  // DestLen afterwards
  };
  // A write at offset 0 replaces the whole content, so ten digits become "abcdef" without a tail.
  // A write at offset 3 covers positions 3 to 8 and leaves the '9'. DestLen then reports the end
  // of the written part, 3 + 6 = 9, not the six bytes copied. Room counts from the blob's start
  // too: offset 3 with room 3 leaves nothing, so even an ignored truncation changes no byte.
  const TCase cases[] = {
      {"no limit: cleared, then everything", 0, 0, 0, false, csSuccess, "abcdef", 6},
      {"from a buffer offset", 2, 0, 0, false, csSuccess, "cdef", 4},
      {"room exactly the length", 0, 0, 6, false, csSuccess, "abcdef", 6},
      {"room too small", 0, 0, 4, false, csBinaryTruncated, "0123456789", 4},
      {"room too small, ignored: cut", 0, 0, 4, true, csBinaryTruncated, "abcd", 4},
      {"at an offset the rest stays", 0, 3, 20, false, csSuccess, "012abcdef9", 9},
      {"at an offset with no room, ignored", 0, 3, 3, true, csBinaryTruncated, "0123456789", 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh blob per case, since the expected contents depend on the ten digits being there
    // before the write.
    TSharedRef<TBlob> blob = MakeBlob("0123456789");
    TBlob* slot = blob.Get();
    int sourceLen = 6;
    int destLen = c.DestLen;
    EXPECT_EQ(DC::WriteBufToBlob("abcdef", c.BufOffset, sourceLen, &slot, c.DestOffset, destLen,
                                 c.Ignore),
              c.Status);
    EXPECT_EQ(BlobContent(*blob), c.Content);
    EXPECT_EQ(destLen, c.WrittenLen);
    // The source length comes back as what the source offered after its offset, not what fitted:
    // with room for 4 it is still 6, and from offset 2 it is 4.
    EXPECT_EQ(sourceLen, 6 - c.BufOffset);
  }
}

TEST(BlobConvertersTest, WritesKeepTheOldContentForRollback) {
  TSharedRef<TBlob> blob = MakeBlob("before");
  TBlob* slot = blob.Get();
  // The buffer is not measured, so its length 5 goes in; a room of 0 takes the path that clears
  // the blob first, the harder one to roll back.
  int sourceLen = 5, destLen = 0;
  ASSERT_EQ(DC::WriteBufToBlob("after", 0, sourceLen, &slot, 0, destLen, false), csSuccess);
  EXPECT_TRUE(blob->RollbackEnabled());
  // The write itself has switched rollback on, without a request by the test, and Cancel brings
  // back the content from before the clearing.
  blob->Cancel();
  EXPECT_EQ(BlobContent(*blob), "before");
}

TEST(BlobConvertersTest, TextIntoBlobs) {
  TSharedRef<TBlob> ansi = MakeBlob("zz");
  TBlob* slot = ansi.Get();
  // Unlike WriteBufToBlob, the text writers find the length themselves: 0 goes in, and "hello"
  // from offset 1 gives 4 for both counts.
  int sourceLen = 0, destLen = 0;
  EXPECT_EQ(DC::WriteAStrToBlob("hello", 1, sourceLen, &slot, 0, destLen, false), csSuccess);
  EXPECT_EQ(BlobContent(*ansi), "ello");
  EXPECT_EQ(sourceLen, 4);
  EXPECT_EQ(destLen, 4);
  // Five characters do not fit a room of 2, and without the ignore flag the refusal comes before
  // the blob is touched, so the "ello" of the previous call must survive.
  destLen = 2;
  EXPECT_EQ(DC::WriteAStrToBlob("hello", 0, sourceLen, &slot, 0, destLen, false),
            csStringTruncated);
  EXPECT_EQ(BlobContent(*ansi), "ello");

  // UTF-16: offsets and counts are characters, the blob counts bytes.
  TSharedRef<TBlob> wide = MakeBlob(std::string("x\0y\0", 4), true);
  slot = wide.Get();
  // Room 3 less offset 1 leaves two characters, so "ab" goes in at character 1, which is byte 2,
  // over the 'y'. The 'c' is cut. The returned 3 counts characters, although the blob then holds
  // six bytes.
  destLen = 3;
  EXPECT_EQ(DC::WriteWStrToBlob(u"abc", 0, sourceLen, &slot, 1, destLen, true), csStringTruncated);
  EXPECT_EQ(wide->AsWideString(), u"xab");
  EXPECT_EQ(destLen, 3);

  // A blob of the wrong kind, or none, is an internal error.
  slot = wide.Get();
  // The ignore flag is set in these calls and still does not help: it covers conversion errors,
  // while a wrong blob kind or a null slot raises an exception instead of returning a status.
  EXPECT_THROW(DC::WriteAStrToBlob("a", 0, sourceLen, &slot, 0, destLen, true), EAssertionFailed);
  slot = ansi.Get();
  EXPECT_THROW(DC::WriteWStrToBlob(u"a", 0, sourceLen, &slot, 0, destLen, true), EAssertionFailed);
  slot = nullptr;
  EXPECT_THROW(DC::WriteBufToBlob("a", 0, sourceLen, &slot, 0, destLen, true), EAssertionFailed);
}

TEST(BlobConvertersTest, ReadAStrFromBlob) {
  TSharedRef<TBlob> blob = MakeBlob("hello world");
  TBlob* slot = blob.Get();
  int sourceOffset = 6, sourceLen = 0;
  // From byte 6 the blob offers "world"; a destination offset of 0 and a room of 3 cut it to
  // "wor". The source length still reports the five bytes available, and the source offset is set
  // back to 0.
  EXPECT_EQ(DC::ReadAStrFromBlob(&slot, sourceOffset, sourceLen, 0, 3), "wor");
  EXPECT_EQ(sourceLen, 5);
  EXPECT_EQ(sourceOffset, 0);
  // The offset has to be set again because the previous call reset it. With destination offset 2
  // and room 2 no character is left to read, which gives an empty string and no exception.
  sourceOffset = 6;
  EXPECT_EQ(DC::ReadAStrFromBlob(&slot, sourceOffset, sourceLen, 2, 2), "");
}

// ---------------------------------------------------------------------------
// Fixed-size values

TEST(BlobConvertersTest, FixedSizeValues) {
  struct TCase {
    const char* Name;
    TConvertProcedure Converter;
    std::string Content;
    bool Ignore;
    TConvertStatus Status;
    std::string Written;  // the destination's first bytes; the rest is untouched
  };
  // The zero date as a DateTime value: a day number turned into milliseconds. Converting DateDelta
  // to double first keeps the multiplication out of integer arithmetic.
  const std::string kDateTimeZero = BytesOf<double>(double{DateDelta} * MSecsPerDay);
  const TSQLTimeStamp valid{2020, 2, 29, 23, 59, 59, 999};
  const TSQLTimeStamp invalid{2020, 13, 1, 0, 0, 0, 0};
  // An empty blob acts as a value of zero bytes, which suits numbers but is no valid Date or
  // DateTime. A wrong size without the ignore flag writes nothing; with it, the bytes that fit are
  // copied and the others keep their fill. A value of the right size but out of range is stored
  // before it is refused, and the ignore flag then puts the zero date in its place. The error
  // status is returned in both modes. Bool tests both bytes, so 00 80 is true and is written as FF
  // FF.
  const TCase cases[] = {
      {"empty into Int32 is 0", &DC::BlobToInt32, "", false, csSuccess, std::string(4, '\0')},
      {"empty into FMTBCD is 0", &DC::BlobToFMTBCD, "", false, csSuccess, std::string(34, '\0')},
      {"empty into Bool is false", &DC::BlobToBool, "", false, csSuccess, std::string(2, '\0')},
      {"empty into Time is midnight", &DC::BlobToTime, "", false, csSuccess, std::string(4, '\0')},
      {"empty into Date is day 0, no day", &DC::BlobToDate, "", false, csInvalidDateTimeValue,
       std::string(4, '\0')},
      {"empty into Date, ignored", &DC::BlobToDate, "", true, csInvalidDateTimeValue,
       BytesOf<int32_t>(DateDelta)},
      {"empty into DateTime has no split", &DC::BlobToDateTime, "", false, csInvalidDateTimeValue,
       std::string(8, '\0')},
      {"empty into DateTime, ignored", &DC::BlobToDateTime, "", true, csInvalidDateTimeValue,
       kDateTimeZero},
      {"Int32 of 4 bytes", &DC::BlobToInt32, "\x01\x02\x03\x04", false, csSuccess,
       "\x01\x02\x03\x04"},
      {"Int32 of 3 bytes", &DC::BlobToInt32, "\x01\x02\x03", false, csInvalidBlobValue, ""},
      {"Int32 of 3 bytes, ignored: the top byte stays", &DC::BlobToInt32, "\x01\x02\x03", true,
       csInvalidBlobValue, "\x01\x02\x03"},
      {"Int32 of 5 bytes, ignored: the first four", &DC::BlobToInt32, "\x01\x02\x03\x04\x05", true,
       csInvalidBlobValue, "\x01\x02\x03\x04"},
      {"Extended", &DC::BlobToExtended, BytesOf(-2.5L).substr(0, 10), false, csSuccess,
       BytesOf(-2.5L).substr(0, 10)},
      {"Bool of the high byte", &DC::BlobToBool, std::string("\x00\x80", 2), false, csSuccess,
       "\xFF\xFF"},
      {"Bool of 3 bytes", &DC::BlobToBool, std::string("\x00\x00\x01", 3), false,
       csInvalidBlobValue, ""},
      {"Date negative, ignored", &DC::BlobToDate, BytesOf<int32_t>(-1), true,
       csInvalidDateTimeValue, BytesOf<int32_t>(DateDelta)},
      {"Time negative: stored, then refused", &DC::BlobToTime, BytesOf<int32_t>(-1), false,
       csInvalidDateTimeValue, BytesOf<int32_t>(-1)},
      {"DateTime", &DC::BlobToDateTime, BytesOf<double>(1e12), false, csSuccess,
       BytesOf<double>(1e12)},
      {"DateTime of 7 bytes, ignored", &DC::BlobToDateTime, BytesOf<double>(1e12).substr(0, 7),
       true, csInvalidBlobValue, kDateTimeZero},
      {"SQLTimeStamp", &DC::BlobToSQLTimeStamp, BytesOf(valid), false, csSuccess, BytesOf(valid)},
      {"SQLTimeStamp month 13: stored, then refused", &DC::BlobToSQLTimeStamp, BytesOf(invalid),
       false, csInvalidSQLTimeStampValue, BytesOf(invalid)},
      {"SQLTimeStamp month 13, ignored", &DC::BlobToSQLTimeStamp, BytesOf(invalid), true,
       csInvalidSQLTimeStampValue, BytesOf(DateTimeToSQLTimeStamp(0))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSharedRef<TBlob> blob = MakeBlob(c.Content);
    TConverterFixture fixture;
    TConverterCall call = BlobCall(*blob);
    call.Ignore = c.Ignore;
    // The largest value here takes 34 bytes, so 40 leaves a margin behind it in which a write past
    // the value shows up.
    call.DestSize = 40;
    const TConverterResult r = fixture.Run(c.Converter, call);
    ExpectWritten(r, c.Status, c.Written);
    // Converting must not alter the source, on the failing paths either.
    EXPECT_EQ(BlobContent(*blob), c.Content);
  }
}

// ---------------------------------------------------------------------------
// Binary and variant destinations

TEST(BlobConvertersTest, BinaryDestinations) {
  struct TCase {
    const char* Name;
    TConvertProcedure Converter;
    std::string Content;
    int SourceOffset, DestLen;
    bool Ignore;
    TConvertStatus Status;
    std::string Written;
    int WrittenLen, SourceLen;
  };
  // BlobToBytes fills the room with zeros but reports the real count: "abc" into 8 gives DestLen
  // 3. BlobToVarBytes puts a two-byte length, low byte first, ahead of the data and does not fill;
  // the room counts data bytes without that prefix. The literals are split after the prefix
  // because a, b and c are hex digits and would otherwise be drawn into the \x00 escape.
  const TCase cases[] = {
      {"10 bytes into 6", &DC::BlobToBytes, "0123456789", 0, 6, false, csBinaryTruncated, "", 6,
       10},
      {"10 bytes into 6, ignored", &DC::BlobToBytes, "0123456789", 0, 6, true, csBinaryTruncated,
       "012345", 6, 10},
      {"3 bytes into 8: zero-filled", &DC::BlobToBytes, "abc", 0, 8, false, csSuccess,
       std::string("abc\0\0\0\0\0", 8), 3, 3},
      {"from an offset", &DC::BlobToBytes, "0123456789", 7, 3, false, csSuccess, "789", 3, 3},
      {"variable binary", &DC::BlobToVarBytes, "abc", 0, 8, false, csSuccess,
       std::string("\x03\x00"
                   "abc",
                   5),
       3, 3},
      {"variable binary, ignored", &DC::BlobToVarBytes, "abcdef", 0, 2, true, csBinaryTruncated,
       std::string("\x02\x00"
                   "ab",
                   4),
       2, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSharedRef<TBlob> blob = MakeBlob(c.Content);
    TConverterFixture fixture;
    TConverterCall call = BlobCall(*blob);
    call.SourceOffset = c.SourceOffset;
    call.DestLen = c.DestLen;
    call.Ignore = c.Ignore;
    const TConverterResult r = fixture.Run(c.Converter, call);
    ExpectWritten(r, c.Status, c.Written);
    EXPECT_EQ(r.DestLen, c.WrittenLen);
    // SourceLen tells the full length from the offset on even when the data was cut, so a caller
    // can see that 10 bytes were offered for a room of 6.
    EXPECT_EQ(r.SourceLen, c.SourceLen);
  }
}

TEST(BlobConvertersTest, HeapBinaryKeepsThePrefix) {
  TSharedRef<TBlob> blob = MakeBlob("XYZ");
  TConverterFixture fixture;
  // Four bytes: the length word 2 and the data "ab", the layout of a heap binary value.
  void* old = fixture.Heap.NewBuf(4);
  std::memcpy(old,
              "\x02\x00"
              "ab",
              4);
  TConverterCall call = BlobCall(*blob);
  // The slot starts with the old buffer's pointer; the converter has to read the prefix to be kept
  // from there.
  call.DestInit = BytesOf(old);
  call.DestSize = sizeof(void*);
  // Offset 1 keeps the 'a' and overwrites from the 'b' on, so the new length is 1 + 3 = 4 and the
  // buffer holds 2 + 4 = 6 bytes.
  call.DestOffset = 1;
  call.DestLen = 10;
  const TConverterResult r = fixture.Run(&DC::BlobToExtVarBytes, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(r.DestLen, 4);
  EXPECT_EQ(Hex(std::string(r.As<const char*>(), 6)), Hex(std::string("\x04\x00"
                                                                      "aXYZ",
                                                                      6)));
}

TEST(BlobConvertersTest, VariantGetsAByteArray) {
  // One variant object serves both rounds, so the second conversion also has to replace the array
  // left by the first.
  auto object = MakeSharedRef<TVariantObject>();
  for (const std::string& content : {std::string(), std::string("abcdef")}) {
    SCOPED_TRACE(content);
    TSharedRef<TBlob> blob = MakeBlob(content);
    TConverterFixture fixture;
    TConverterCall call = BlobCall(*blob);
    // Offset 2 of six bytes leaves "cdef", hence the count of 4 below.
    call.SourceOffset = content.empty() ? 0 : 2;
    call.DestInit = BytesOf(object.Get());
    call.DestSize = sizeof(void*);
    const TConverterResult r = fixture.Run(&DC::BlobToVariant, call);
    EXPECT_EQ(r.Status, csSuccess);
    const int count = content.empty() ? 0 : 4;
    EXPECT_EQ(r.SourceLen, count);
    const Variant& value = object->Value();
    ASSERT_EQ(value.VType(), varArray | varByte);
    EXPECT_EQ(value.LowBound(1), 0);
    // An empty blob still gives a byte array, not a null or empty variant; its bounds run from 0
    // to -1, the form of an array without elements.
    EXPECT_EQ(value.HighBound(1), count - 1);
    if (count > 0) {
      EXPECT_EQ(std::string(static_cast<const char*>(value.Data()), 4), "cdef");
    }
  }
}

// ---------------------------------------------------------------------------
// Memo text

TEST(BlobConvertersTest, MemoIsReadUpToTheRoom) {
  const std::string memo(100, 'm');
  TSharedRef<TBlob> blob = MakeBlob(memo);
  TConverterFixture fixture;
  TConverterCall call = BlobCall(*blob);
  // The room counts characters without the terminator, so ten of them need 11 bytes; DestSize 12
  // leaves one spare.
  call.DestLen = 10;
  call.DestSize = 12;
  TConverterResult r = fixture.Run(&DC::MemoToAStr, call);
  // A long memo is no truncation error: the converter fetches just the ten bytes that fit out of
  // 100 and reports 10 as the source length. BlobToBytes, by contrast, refuses a blob longer than
  // its room.
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(r.Bytes(11), std::string(10, 'm') + '\0');
  EXPECT_EQ(r.DestLen, 10);
  EXPECT_EQ(r.SourceLen, 10);

  // The text ends at its first zero byte.
  TSharedRef<TBlob> zero = MakeBlob(std::string("abcd\0efgh", 9));
  // BlobCall builds a new call, which drops the earlier settings, so the room has to be given
  // again.
  call = BlobCall(*zero);
  call.DestLen = 10;
  r = fixture.Run(&DC::MemoToAStr, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(r.Bytes(5), std::string("abcd\0", 5));
  EXPECT_EQ(r.DestLen, 4);

  // The offset is a byte of the memo, and is reset afterwards.
  TConvertInfo info;
  TBlob* slot = blob.Get();
  char dest[8];
  info.Source = &slot;
  info.SourceOffset = 95;
  info.Dest = dest;
  info.DestLen = 7;
  EXPECT_EQ(DC::MemoToAStr(info), csSuccess);
  EXPECT_STREQ(dest, "mmmmm");
  EXPECT_EQ(info.SourceOffset, 0);
}

TEST(BlobConvertersTest, MemoToUtf16GoesThroughTheCodePage) {
  // "Привет" in code page 1251; Python decodes it independently.
  const std::string ansi = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const std::vector<std::string> oracle = test::RunPython(
      "print(b'\\xcf\\xf0\\xe8\\xe2\\xe5\\xf2'.decode('cp1251')"
      ".encode('utf-16-le').hex(' '))\n");
  // This check comes before the code page is changed, because a failing ASSERT returns from the
  // test at once and would skip the restore at its end.
  ASSERT_EQ(oracle.size(), 1u);
  // The code page is global state that other tests read as well. Up to the restore the checks are
  // EXPECT, which carry on after a failure and so still reach it.
  const unsigned saved = GetACP();
  SetACP(1251);
  TSharedRef<TBlob> blob = MakeBlob(ansi);
  TConverterFixture fixture;
  TConverterCall call = BlobCall(*blob);
  call.DestLen = 20;
  // Six characters of two bytes and a two-byte terminator make 14, although the room allows 20
  // characters.
  call.DestSize = 14;
  TConverterResult r = fixture.Run(&DC::MemoToWStr, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(Hex(r.Bytes(12)), oracle[0]);
  EXPECT_EQ(r.DestLen, 6);

  // The same memo into a heap string: the slot starts null and must afterwards point to the
  // converted text.
  call.DestInit = BytesOf<void*>(nullptr);
  call.DestSize = sizeof(void*);
  r = fixture.Run(&DC::MemoToExtWStr, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(r.As<const char16_t*>()), 12)),
            oracle[0]);
  SetACP(saved);
}

TEST(BlobConvertersTest, WideMemoText) {
  // Ten bytes are five UTF-16 units: a, b, c, a zero and d. The text ends at the zero unit, so
  // three characters are expected and the d is never seen.
  TSharedRef<TBlob> blob = MakeBlob(std::string("a\0b\0c\0\0\0d\0", 10), true);
  TConverterFixture fixture;
  TConverterCall call = BlobCall(*blob);
  call.DestLen = 10;
  call.DestSize = 22;
  TConverterResult r = fixture.Run(&DC::WideMemoToWStr, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(Hex(r.Bytes(8)), Hex(std::string("a\0b\0c\0\0\0", 8)));
  EXPECT_EQ(r.DestLen, 3);

  // Here the offset counts characters, not bytes as for the ANSI memo: 1 means the 'b' at byte 2.
  // Reading stops at the room of one character, so the 'c' left behind is no truncation.
  call.SourceOffset = 1;
  call.DestLen = 1;  // one character of room, from the second character on
  r = fixture.Run(&DC::WideMemoToAStr, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(r.Bytes(2), std::string("b\0", 2));

  // The ANSI blob and the Unicode blob do not stand in for each other.
  TSharedRef<TBlob> ansi = MakeBlob("abc");
  call = BlobCall(*ansi);
  call.DestLen = 10;
  // Swapping the kinds raises an exception in both directions, since the bytes of one kind would
  // be misread as the other.
  EXPECT_THROW(fixture.Run(&DC::WideMemoToWStr, call), EAssertionFailed);
  call = BlobCall(*blob);
  call.DestLen = 10;
  EXPECT_THROW(fixture.Run(&DC::MemoToAStr, call), EAssertionFailed);
}

// Characters of two ANSI bytes make the ANSI text longer than the room.
TEST(BlobConvertersTest, WideMemoOutgrowsAnAnsiRoom) {
  const std::u16string text = u"\u4e2d\u6587\u5b57\u7b26\u6d4b\u8bd5";
  const std::vector<std::string> oracle = test::RunPython(
      "print('\\u4e2d\\u6587\\u5b57\\u7b26\\u6d4b\\u8bd5'.encode('gbk')[:10].hex(' '))\n");
  ASSERT_EQ(oracle.size(), 1u);
  const unsigned saved = GetACP();
  SetACP(936);
  auto blob = MakeSharedRef<TBlob>(true);
  blob->SetAsWideString(text);
  TConverterFixture fixture;
  TConverterCall call = BlobCall(*blob);
  // Six characters pass the limit of ten when they are read, but become 12 bytes in code page 936.
  // The overflow therefore appears after the conversion, which is why a memo can report truncation
  // here and not in the plain reading tests.
  call.DestLen = 10;
  TConverterResult r = fixture.Run(&DC::WideMemoToAStr, call);
  EXPECT_EQ(r.Status, csStringTruncated);
  EXPECT_TRUE(r.Untouched());
  call.Ignore = true;
  // Ten bytes, which are five whole characters, and the terminator. The ignored run must write
  // exactly these, while the refused run before it wrote nothing.
  call.DestSize = 11;
  r = fixture.Run(&DC::WideMemoToAStr, call);
  EXPECT_EQ(r.Status, csStringTruncated);
  EXPECT_EQ(Hex(r.Bytes(10)), oracle[0]);
  EXPECT_EQ(r.Dest[10], '\0');
  SetACP(saved);
}

}  // namespace
}  // namespace vex
