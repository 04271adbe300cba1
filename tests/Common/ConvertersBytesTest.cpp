// The converters of the binary sources (dtBytes, dtVarBytes, dtExtVarBytes).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ConverterTestSupport.h"
#include "DateUtils.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::BytesOf;
using test::ExpectWritten;
using test::Hex;
using test::TConverterCall;
using test::TConverterFixture;
using test::TConverterResult;
using DC = TDataConverters;

std::string Le16(uint16_t value) {
  // Low byte first, whatever the host's byte order: 3 becomes 03 00 and 40000, which is 0x9C40,
  // becomes 40 9C.
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// The three source forms of one value.
enum TForm { fmBytes, fmVarBytes, fmExtVarBytes };
// Indexed by TForm, so the names must stay in the order of the enumerators.
const char* const kFormNames[] = {"Bytes", "VarBytes", "ExtVarBytes"};

// A call whose source holds `data` in the given form; an ExtVarBytes value
// lives in the fixture's heap.
TConverterCall SourceCall(TConverterFixture& fixture, TForm form, const std::string& data) {
  TConverterCall call;
  switch (form) {
    case fmBytes:
      call.Source = data;
      // Plain bytes carry no length of their own, so this form alone passes it in SourceLen; the
      // other two take it from the length word in front of the data.
      call.SourceLen = static_cast<int32_t>(data.size());
      break;
    case fmVarBytes:
      call.Source = Le16(static_cast<uint16_t>(data.size())) + data;
      break;
    case fmExtVarBytes: {
      // The same layout as for VarBytes, but in a heap buffer, with the slot holding just its
      // address. The fixture that owns the heap must therefore outlive the runs of this call.
      const std::string layout = Le16(static_cast<uint16_t>(data.size())) + data;
      void* buffer = fixture.Heap.NewBuf(static_cast<int>(layout.size()));
      std::memcpy(buffer, layout.data(), layout.size());
      call.Source = BytesOf(buffer);
      break;
    }
  }
  return call;
}

// The members of one destination, by source form.
struct TMembers {
  // The array is indexed by TForm, so the macro below has to list Bytes, VarBytes and ExtVarBytes
  // in that order.
  TConvertProcedure Of[3];
};
// Pastes the destination's name onto the three prefixes: VEX_MEMBERS(Int32) yields BytesToInt32,
// VarBytesToInt32 and ExtVarBytesToInt32. A single table row can thus be run for the three source
// forms.
#define VEX_MEMBERS(Dest)                                                   \
  TMembers {                                                                \
    { &DC::BytesTo##Dest, &DC::VarBytesTo##Dest, &DC::ExtVarBytesTo##Dest } \
  }

// ---------------------------------------------------------------------------
// Fixed-size destinations

struct TFixedCase {
  const char* Name;
  TMembers Members;
  // The bare value without a length word; SourceCall adds the wrapping that the form needs.
  std::string Data;
  bool Ignore;
  TConvertStatus Status;
  std::string Written;  // the destination's first bytes; the rest is untouched
};

TEST(BytesConvertersTest, FixedSizeValues) {
  const std::string kDay = BytesOf<int32_t>(737444);  // 2020-01-20
  // The value an ignored DateTime error leaves behind: the zero date in milliseconds, computed in
  // double from the first factor on.
  const std::string kDateTimeZero = BytesOf<double>(double{DateDelta} * MSecsPerDay);
  TSQLTimeStamp leapDay{2020, 2, 29, 12, 30, 45, 123};
  // 2019 has no 29 February, so this has the right size and plausible fields, and only a calendar
  // check can refuse it.
  TSQLTimeStamp noLeapDay{2019, 2, 29, 0, 0, 0, 0};
  // Year, month and day are 0, which is accepted as a time without a date, although a zero month
  // would fail as part of a real date.
  TSQLTimeStamp timeOnly{0, 0, 0, 12, 30, 0, 0};
  TBcd decimal = StrToBcd("-12345.678");
  // The size has to match exactly, and unlike an empty blob an empty binary value is an error, not
  // a zero. An ignored size error copies what fits: nine bytes into UInt64 keep the first eight,
  // two into Int32 leave the upper half alone. Date and DateTime go on to replace an unusable
  // result with the zero date. Three bytes into Date therefore end as a date error, because the
  // untouched top byte makes the number negative, while seven bytes into DateTime keep the size
  // error.
  const TFixedCase cases[] = {
      {"Int32 of 4 bytes", VEX_MEMBERS(Int32), "\x01\x02\x03\x04", false, csSuccess,
       "\x01\x02\x03\x04"},
      {"Int32 of 2 bytes", VEX_MEMBERS(Int32), "\x01\x02", false, csInvalidBinaryValue, ""},
      {"Int32 of 2 bytes, ignored: only the low two", VEX_MEMBERS(Int32), "\x01\x02", true,
       csInvalidBinaryValue, "\x01\x02"},
      {"Int16 of nothing is no 0", VEX_MEMBERS(Int16), "", false, csInvalidBinaryValue, ""},
      {"Int16 of nothing, ignored", VEX_MEMBERS(Int16), "", true, csInvalidBinaryValue, ""},
      {"UInt8", VEX_MEMBERS(UInt8), "\xFE", false, csSuccess, "\xFE"},
      {"UInt64 of 9 bytes, ignored: the first 8", VEX_MEMBERS(UInt64),
       std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9), true, csInvalidBinaryValue,
       "\x01\x02\x03\x04\x05\x06\x07\x08"},
      {"Extended: 10 bytes", VEX_MEMBERS(Extended), BytesOf(1.5L).substr(0, 10), false, csSuccess,
       BytesOf(1.5L).substr(0, 10)},
      {"Extended of a Float's 8 bytes", VEX_MEMBERS(Extended), BytesOf(1.5), false,
       csInvalidBinaryValue, ""},
      {"FMTBCD: 34 bytes", VEX_MEMBERS(FMTBCD), BytesOf(decimal), false, csSuccess,
       BytesOf(decimal)},
      {"Bool true", VEX_MEMBERS(Bool), std::string("\x00\x01", 2), false, csSuccess, "\xFF\xFF"},
      {"Bool false", VEX_MEMBERS(Bool), std::string(2, '\0'), false, csSuccess,
       std::string(2, '\0')},
      {"Bool of 3 bytes", VEX_MEMBERS(Bool), "\x01\x01\x01", false, csInvalidBinaryValue, ""},
      {"Bool of 1 byte, ignored", VEX_MEMBERS(Bool), "\x05", true, csInvalidBinaryValue,
       "\xFF\xFF"},
      {"Bool of nothing, ignored", VEX_MEMBERS(Bool), "", true, csInvalidBinaryValue,
       std::string(2, '\0')},
      {"Date", VEX_MEMBERS(Date), kDay, false, csSuccess, kDay},
      {"Date negative: stored, then refused", VEX_MEMBERS(Date), BytesOf<int32_t>(-5), false,
       csInvalidDateTimeValue, BytesOf<int32_t>(-5)},
      {"Date negative, ignored", VEX_MEMBERS(Date), BytesOf<int32_t>(-5), true,
       csInvalidDateTimeValue, BytesOf<int32_t>(DateDelta)},
      {"Date 0 is no day", VEX_MEMBERS(Date), BytesOf<int32_t>(0), true, csInvalidDateTimeValue,
       BytesOf<int32_t>(DateDelta)},
      {"Date of 3 bytes, ignored: the kept top byte makes it negative", VEX_MEMBERS(Date),
       std::string("\x01\x00\x00", 3), true, csInvalidDateTimeValue, BytesOf<int32_t>(DateDelta)},
      {"Time midnight", VEX_MEMBERS(Time), BytesOf<int32_t>(0), false, csSuccess,
       BytesOf<int32_t>(0)},
      {"Time negative, ignored", VEX_MEMBERS(Time), BytesOf<int32_t>(-1), true,
       csInvalidDateTimeValue, BytesOf<int32_t>(0)},
      {"DateTime", VEX_MEMBERS(DateTime), BytesOf<double>((DateDelta + 1.0) * MSecsPerDay + 5),
       false, csSuccess, BytesOf<double>((DateDelta + 1.0) * MSecsPerDay + 5)},
      {"DateTime within the first day", VEX_MEMBERS(DateTime), BytesOf<double>(43200000.0), false,
       csSuccess, BytesOf<double>(43200000.0)},
      {"DateTime 0: stored, then refused", VEX_MEMBERS(DateTime), BytesOf<double>(0), false,
       csInvalidDateTimeValue, BytesOf<double>(0)},
      {"DateTime 0, ignored", VEX_MEMBERS(DateTime), BytesOf<double>(0), true,
       csInvalidDateTimeValue, kDateTimeZero},
      {"DateTime negative, ignored", VEX_MEMBERS(DateTime), BytesOf<double>(-86400000.0), true,
       csInvalidDateTimeValue, kDateTimeZero},
      {"DateTime NaN, ignored", VEX_MEMBERS(DateTime),
       BytesOf(std::numeric_limits<double>::quiet_NaN()), true, csInvalidDateTimeValue,
       kDateTimeZero},
      {"DateTime of 7 bytes", VEX_MEMBERS(DateTime), BytesOf<double>(1e9).substr(0, 7), false,
       csInvalidBinaryValue, ""},
      {"DateTime of 7 bytes, ignored", VEX_MEMBERS(DateTime), BytesOf<double>(1e9).substr(0, 7),
       true, csInvalidBinaryValue, kDateTimeZero},
      {"SQLTimeStamp", VEX_MEMBERS(SQLTimeStamp), BytesOf(leapDay), false, csSuccess,
       BytesOf(leapDay)},
      {"SQLTimeStamp of a time alone", VEX_MEMBERS(SQLTimeStamp), BytesOf(timeOnly), false,
       csSuccess, BytesOf(timeOnly)},
      {"SQLTimeStamp invalid: stored, then refused", VEX_MEMBERS(SQLTimeStamp), BytesOf(noLeapDay),
       false, csInvalidSQLTimeStampValue, BytesOf(noLeapDay)},
      {"SQLTimeStamp invalid, ignored", VEX_MEMBERS(SQLTimeStamp), BytesOf(noLeapDay), true,
       csInvalidSQLTimeStampValue, BytesOf(DateTimeToSQLTimeStamp(0))},
      {"SQLTimeStamp of 15 bytes, ignored", VEX_MEMBERS(SQLTimeStamp),
       BytesOf(leapDay).substr(0, 15), true, csInvalidBinaryValue, BytesOf(leapDay).substr(0, 15)},
  };
  for (const TFixedCase& c : cases)
    for (TForm form : {fmBytes, fmVarBytes, fmExtVarBytes}) {
      // The trace names both the row and the source form, because one row runs three times and a
      // failure could otherwise not be placed.
      SCOPED_TRACE(std::string(c.Name) + " from " + kFormNames[form]);
      TConverterFixture fixture;
      TConverterCall call = SourceCall(fixture, form, c.Data);
      call.Ignore = c.Ignore;
      // More than the 34 bytes of the largest value, so that bytes written behind a value are
      // noticed.
      call.DestSize = 40;
      // The form selects both the layout of the source and the matching converter; the expected
      // result does not depend on it.
      const TConverterResult r = fixture.Run(c.Members.Of[form], call);
      ExpectWritten(r, c.Status, c.Written);
    }
}

// ---------------------------------------------------------------------------
// Text destinations

TEST(BytesConvertersTest, TextIsTheBytesUpToTheirFirstZero) {
  struct TCase {
    const char* Name;
    TConvertProcedure Converter;
    TForm Form;
    std::string Data;
    // Counted in characters of the source text: offset 1 of "ABCD" gives "BCD".
    int SourceOffset;
    int DestLen;
    bool Ignore;
    TConvertStatus Status;
    std::string Written;  // with the terminator
    int WrittenLen;       // DestLen afterwards
  };
  // Eight bytes, as a fixed-size field holds a shorter text: "AB" and a fill of zeros that must
  // not become part of the string.
  const std::string kAB = std::string("AB") + std::string(6, '\0');
  // A source without a zero is used to its last byte, and the converter adds the terminator
  // itself. For UTF-16 the byte count is halved and rounded down: five bytes give two units, and
  // the fifth is dropped. The pair 16 04 must arrive as the unit 0x0416, which would be lost on a
  // detour through single-byte text. A text too long writes nothing and leaves DestLen at the
  // room, unless the error is ignored, in which case it is cut and terminated.
  const TCase cases[] = {
      {"ANSI up to the zero", &DC::BytesToAStr, fmBytes, kAB, 0, 10, false, csSuccess,
       std::string("AB\0", 3), 2},
      {"ANSI without a zero: every byte", &DC::VarBytesToAStr, fmVarBytes, "\xC0\xC1\xC2", 0, 10,
       false, csSuccess, std::string("\xC0\xC1\xC2\0", 4), 3},
      {"ANSI from a character offset", &DC::ExtVarBytesToAStr, fmExtVarBytes, "ABCD", 1, 10, false,
       csSuccess, std::string("BCD\0", 4), 3},
      {"ANSI too long", &DC::BytesToAStr, fmBytes, "ABCD", 0, 3, false, csStringTruncated, "", 3},
      {"ANSI too long, ignored", &DC::BytesToAStr, fmBytes, "ABCD", 0, 3, true, csStringTruncated,
       std::string("ABC\0", 4), 3},
      {"UTF-16 low byte first", &DC::BytesToWStr, fmBytes, std::string("A\0B\0\0\0", 6), 0, 10,
       false, csSuccess, std::string("A\0B\0\0\0", 6), 2},
      {"UTF-16 drops an odd last byte", &DC::VarBytesToWStr, fmVarBytes, std::string("A\0B\0C", 5),
       0, 10, false, csSuccess, std::string("A\0B\0\0\0", 6), 2},
      {"UTF-16 unit above the ANSI range", &DC::ExtVarBytesToWStr, fmExtVarBytes,
       std::string("\x16\x04", 2), 0, 10, false, csSuccess, std::string("\x16\x04\0\0", 4), 1},
      {"UTF-16 too long, ignored", &DC::VarBytesToWStr, fmVarBytes, std::string("A\0B\0C\0", 6), 0,
       2, true, csStringTruncated, std::string("A\0B\0\0\0", 6), 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConverterFixture fixture;
    TConverterCall call = SourceCall(fixture, c.Form, c.Data);
    call.SourceOffset = c.SourceOffset;
    call.DestLen = c.DestLen;
    call.Ignore = c.Ignore;
    // Ten UTF-16 characters and their terminator take 22 bytes, so 24 is enough for either kind of
    // text.
    call.DestSize = 24;
    const TConverterResult r = fixture.Run(c.Converter, call);
    ExpectWritten(r, c.Status, c.Written);
    EXPECT_EQ(r.DestLen, c.WrittenLen);
  }
}

TEST(BytesConvertersTest, HeapTextDestinations) {
  TConverterFixture fixture;
  TConverterCall call = SourceCall(fixture, fmVarBytes, "hello");
  // The slot starts null, so there is no old string to reuse and the converter has to supply the
  // buffer.
  call.DestInit = BytesOf<void*>(nullptr);
  call.DestLen = 20;
  call.DestSize = sizeof(void*);
  TConverterResult r = fixture.Run(&DC::VarBytesToExtAStr, call);
  // An ASSERT, not an EXPECT: the next line follows the slot's pointer, which may still be null
  // after a failure.
  ASSERT_EQ(r.Status, csSuccess);
  EXPECT_STREQ(r.As<const char*>(), "hello");
  EXPECT_EQ(r.SourceLen, 5);

  // The source has no terminator, only the four bytes of "hi". Reading the result back up to a
  // zero unit thus also shows that the converter added one.
  call = SourceCall(fixture, fmBytes, std::string("h\0i\0", 4));
  call.DestInit = BytesOf<void*>(nullptr);
  call.DestLen = 20;
  call.DestSize = sizeof(void*);
  r = fixture.Run(&DC::BytesToExtWStr, call);
  ASSERT_EQ(r.Status, csSuccess);
  EXPECT_EQ(std::u16string(r.As<const char16_t*>()), u"hi");
}

// ---------------------------------------------------------------------------
// Binary destinations

TEST(BytesConvertersTest, BinaryDestinations) {
  struct TCase {
    const char* Name;
    TConvertProcedure Converter;
    TForm Form;
    std::string Data;
    int SourceOffset;
    int DestLen;
    bool Ignore;
    TConvertStatus Status;
    std::string Written;
    int WrittenLen;
  };
  // The rules match those for blobs: fixed binary is filled with zeros up to the room, and DestLen
  // leaves the fill out, so "AB" into 5 reports 2. Variable binary gets a length word and no fill.
  // When the data is cut, the word holds the shortened length: "ABC" into 2 is stored as 02 00 and
  // "AB". A refused value leaves both the destination and DestLen unchanged.
  const TCase cases[] = {
      {"6 bytes into 4", &DC::VarBytesToBytes, fmVarBytes, "ABCDEF", 0, 4, false, csBinaryTruncated,
       "", 4},
      {"6 bytes into 4, ignored", &DC::VarBytesToBytes, fmVarBytes, "ABCDEF", 0, 4, true,
       csBinaryTruncated, "ABCD", 4},
      {"2 bytes into 5: zero-filled", &DC::ExtVarBytesToBytes, fmExtVarBytes, "AB", 0, 5, false,
       csSuccess, std::string("AB\0\0\0", 5), 2},
      {"from an offset", &DC::BytesToBytes, fmBytes, "ABCDEF", 4, 4, false, csSuccess,
       std::string("EF\0\0", 4), 2},
      {"into variable binary", &DC::BytesToVarBytes, fmBytes, "ABC", 0, 10, false, csSuccess,
       Le16(3) + "ABC", 3},
      {"into variable binary, ignored", &DC::ExtVarBytesToVarBytes, fmExtVarBytes, "ABC", 0, 2,
       true, csBinaryTruncated, Le16(2) + "AB", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConverterFixture fixture;
    TConverterCall call = SourceCall(fixture, c.Form, c.Data);
    // For binary data the offset is in bytes: 4 of "ABCDEF" leaves "EF".
    call.SourceOffset = c.SourceOffset;
    call.DestLen = c.DestLen;
    call.Ignore = c.Ignore;
    const TConverterResult r = fixture.Run(c.Converter, call);
    ExpectWritten(r, c.Status, c.Written);
    EXPECT_EQ(r.DestLen, c.WrittenLen);
  }
}

TEST(BytesConvertersTest, HeapBinaryKeepsThePrefixOfTheOldBuffer) {
  TConverterFixture fixture;
  // The slot's old value holds "xyz"; writing at offset 2 keeps "xy".
  void* old = fixture.Heap.NewBuf(5);
  std::memcpy(old, (Le16(3) + "xyz").data(), 5);
  TConverterCall call = SourceCall(fixture, fmBytes, "AB");
  call.DestInit = BytesOf(old);
  call.DestSize = sizeof(void*);
  call.DestOffset = 2;
  call.DestLen = 10;
  const TConverterResult r = fixture.Run(&DC::BytesToExtVarBytes, call);
  ASSERT_EQ(r.Status, csSuccess);
  const auto* buffer = r.As<const char*>();
  // The new length is 2 + 2 = 4, and the 'z' is gone because the new data ends the value. Reading
  // six bytes takes in the length word, which has to be updated along with the data.
  EXPECT_EQ(Hex(std::string(buffer, 6)), Hex(Le16(4) + "xyAB"));
  EXPECT_EQ(r.DestLen, 4);
}

// A signed read made words of 32768 and more negative copy counts.
TEST(BytesConvertersTest, LengthWordsAreUnsigned) {
  // 40000 still fits an unsigned 16-bit length, but read as signed it would be -25536.
  const std::string data(40000, 'q');
  for (TForm form : {fmVarBytes, fmExtVarBytes}) {
    SCOPED_TRACE(kFormNames[form]);
    TConverterFixture fixture;
    TConverterCall call = SourceCall(fixture, form, data);
    call.DestLen = 40000;
    call.DestSize = 40000;
    TConvertProcedure toBytes = form == fmVarBytes ? &DC::VarBytesToBytes : &DC::ExtVarBytesToBytes;
    TConverterResult r = fixture.Run(toBytes, call);
    EXPECT_EQ(r.Status, csSuccess);
    // The destination has exactly the size of the data, so the comparison covers it to the last
    // byte; binary results get no terminator.
    EXPECT_EQ(r.Dest, data);
    EXPECT_EQ(r.SourceLen, 40000);

    // The same source into an eight-byte integer. The length must be seen as 40000 and refused as
    // a wrong size, without a single byte written.
    call.DestSize = 8;
    TConvertProcedure toInt64 = form == fmVarBytes ? &DC::VarBytesToInt64 : &DC::ExtVarBytesToInt64;
    r = fixture.Run(toInt64, call);
    EXPECT_EQ(r.Status, csInvalidBinaryValue);
    EXPECT_TRUE(r.Untouched());
    // A buffer this large lives outside the heap's blocks.
    if (form == fmExtVarBytes) fixture.Heap.DisposeBuf(test::ValueAt<void*>(call.Source));
  }
}

// The heap buffer is read through a local pointer: Source stays the slot the
// caller gave, and an empty slot is a value of length 0.
TEST(BytesConvertersTest, ExtVarBytesDatesKeepTheSource) {
  TConverterFixture fixture;
  void* buffer = fixture.Heap.NewBuf(6);
  // Length word 4 and then the day number, six bytes in total.
  std::memcpy(buffer, (Le16(4) + BytesOf<int32_t>(737444)).data(), 6);
  void* slot = buffer;
  int32_t day = 0;
  TConvertInfo info;
  info.Source = &slot;
  info.Dest = &day;
  EXPECT_EQ(DC::ExtVarBytesToDate(info), csSuccess);
  EXPECT_EQ(day, 737444);
  EXPECT_EQ(info.Source, &slot);

  slot = nullptr;
  // The same info serves the four converters, so a changed Source would carry over into the next
  // round. A null slot counts as a value of length 0 and returns a size error, whereas a null blob
  // slot raises an exception.
  for (TConvertProcedure converter : {&DC::ExtVarBytesToDate, &DC::ExtVarBytesToTime,
                                      &DC::ExtVarBytesToDateTime, &DC::ExtVarBytesToSQLTimeStamp}) {
    // Sixteen bytes hold the largest of the four results, the SQLTimeStamp.
    uint8_t dest[16] = {};
    info.Dest = dest;
    info.IgnoreConvertErrors = false;
    EXPECT_EQ(converter(info), csInvalidBinaryValue);
    EXPECT_EQ(info.Source, &slot);
  }
}

// ---------------------------------------------------------------------------
// Variant, blob and GUID destinations

TEST(BytesConvertersTest, VariantGetsAByteArray) {
  // Shared by the three rounds, so from the second one on the converter overwrites an existing
  // array.
  auto object = MakeSharedRef<TVariantObject>();
  for (TForm form : {fmBytes, fmVarBytes, fmExtVarBytes}) {
    SCOPED_TRACE(kFormNames[form]);
    TConverterFixture fixture;
    TConverterCall call = SourceCall(fixture, form, "ABCDE");
    // Skipping the 'A' leaves four bytes, so SourceLen is 4 and the array runs from 0 to 3.
    call.SourceOffset = 1;
    call.DestInit = BytesOf(object.Get());
    call.DestSize = sizeof(void*);
    const TConverterResult r = fixture.Run(VEX_MEMBERS(Variant).Of[form], call);
    EXPECT_EQ(r.Status, csSuccess);
    EXPECT_EQ(r.SourceLen, 4);
    const Variant& value = object->Value();
    ASSERT_EQ(value.VType(), varArray | varByte);
    EXPECT_EQ(value.LowBound(1), 0);
    EXPECT_EQ(value.HighBound(1), 3);
    EXPECT_EQ(std::string(static_cast<const char*>(value.Data()), 4), "BCDE");
  }
}

TEST(BytesConvertersTest, BlobDestinations) {
  // One blob runs through the whole test, and the later steps rely on the content the earlier ones
  // leave; they cannot be reordered.
  auto blob = MakeSharedRef<TBlob>();
  blob->Write(0, 5, "old!!");
  TConverterFixture fixture;
  // No limit: the blob is cleared and takes all ten bytes.
  TConverterCall call = SourceCall(fixture, fmBytes, "0123456789");
  call.DestInit = BytesOf(blob.Get());
  call.DestSize = sizeof(void*);
  TConverterResult r = fixture.Run(&DC::BytesToBlob, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(blob->AsAnsiString(), "0123456789");
  EXPECT_EQ(r.DestLen, 10);
  // Writing through a converter turns rollback on, just as a direct blob write does.
  EXPECT_TRUE(blob->RollbackEnabled());

  // A limited room refuses a longer value, or cuts it when ignored.
  call = SourceCall(fixture, fmVarBytes, "abcdef");
  call.DestInit = BytesOf(blob.Get());
  call.DestSize = sizeof(void*);
  // The room of 4 is too small for six bytes. The first run must leave the ten digits alone; the
  // second, with the error ignored, replaces them all with "abcd".
  call.DestLen = 4;
  r = fixture.Run(&DC::VarBytesToBlob, call);
  EXPECT_EQ(r.Status, csBinaryTruncated);
  EXPECT_EQ(blob->AsAnsiString(), "0123456789");
  call.Ignore = true;
  r = fixture.Run(&DC::VarBytesToBlob, call);
  EXPECT_EQ(r.Status, csBinaryTruncated);
  EXPECT_EQ(blob->AsAnsiString(), "abcd");

  // Written at an offset, the head stays.
  call = SourceCall(fixture, fmExtVarBytes, "XY");
  call.DestInit = BytesOf(blob.Get());
  call.DestSize = sizeof(void*);
  // The head "ab" stays and "XY" replaces "cd". DestLen is the end of the written part, 2 + 2 = 4,
  // not the two bytes copied.
  call.DestOffset = 2;
  call.DestLen = 10;
  r = fixture.Run(&DC::ExtVarBytesToBlob, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(blob->AsAnsiString(), "abXY");
  EXPECT_EQ(r.DestLen, 4);
}

TEST(BytesConvertersTest, GuidTextShowsTheBytesInStoredOrder) {
  std::string data;
  // The bytes 00, 11, 22 up to FF are all different, so a swap would show. In stored order the
  // text begins 00112233-4455; a reading as little-endian integer fields would begin
  // 33221100-5544.
  for (int i = 0; i < 16; ++i) data.push_back(static_cast<char>(i * 0x11));
  // Python's uuid renders the 16 bytes in the order given as well.
  const std::vector<std::string> oracle = test::RunPython(
      "import uuid\n"
      "print('{' + str(uuid.UUID(bytes=bytes(i * 0x11 for i in range(16)))).upper() + '}')\n");
  ASSERT_EQ(oracle.size(), 1u);
  for (TForm form : {fmBytes, fmVarBytes, fmExtVarBytes}) {
    SCOPED_TRACE(kFormNames[form]);
    TConverterFixture fixture;
    TConverterCall call = SourceCall(fixture, form, data);
    // 32 hex digits, four hyphens and two braces are 38 characters, and the terminator makes 39.
    // DestLen reports the 38.
    call.DestSize = 39;
    TConverterResult r = fixture.Run(VEX_MEMBERS(Guid).Of[form], call);
    EXPECT_EQ(r.Status, csSuccess);
    EXPECT_EQ(r.Dest, oracle[0] + std::string(1, '\0'));
    EXPECT_EQ(r.DestLen, 38);

    // One byte short of a GUID. It is refused with nothing written; the ignored run gives the GUID
    // of zeros, not the 15 bytes that are there, and still returns the error status.
    call = SourceCall(fixture, form, data.substr(0, 15));
    call.DestSize = 39;
    r = fixture.Run(VEX_MEMBERS(Guid).Of[form], call);
    EXPECT_EQ(r.Status, csInvalidGUIDValue);
    EXPECT_TRUE(r.Untouched());
    call.Ignore = true;
    r = fixture.Run(VEX_MEMBERS(Guid).Of[form], call);
    EXPECT_EQ(r.Status, csInvalidGUIDValue);
    EXPECT_EQ(r.Dest, std::string("{00000000-0000-0000-0000-000000000000}") + '\0');
  }
}

}  // namespace
}  // namespace vex
