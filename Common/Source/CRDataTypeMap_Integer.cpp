// The integer converters and the destination rules the numeric and date
// families share. First the shared destination rules (text, raw bytes and
// variants as destinations: PutText, PutRawBytes, PutVariant), then the
// converters from each integer source type. The rules handle every
// destination kind; the end of their switches fails an assertion.
#include "CRDataTypeMap_Integer.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "CRDataTypeMap_Blob.h"
#include "CRDataTypeMap_Float.h"
#include "CRDataTypeMap_Values.h"
#include "CodePages.h"
#include "Exceptions.h"
#include "FMTBcd.h"
#include "MemData.h"
#include "SysUtils.h"
#include "Variants.h"

namespace vex {

namespace {

// Widens by copying each char into one char16_t, which is right only for characters 0 to 127;
// PutText checks IsAscii before it calls this. A UTF-8 sequence would come out as one unit per
// byte, and where char is signed the byte 0xE9 would even become 0xFFE9.
std::u16string WidenAscii(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared destination rules

TConvertStatus TIntegerConverters::PutText(TConvertInfo& info, TTextDestination kind,
                                           std::string_view text) {
  // No character count goes to the writers: they get -1 and a zero-terminated pointer, so the
  // terminator alone marks where the text ends. The caller's SourceLen is overwritten in the
  // record, so a converter has to read whatever it needs from it before calling PutText.
  info.SourceLen = -1;
  const bool ignore = info.IgnoreConvertErrors;
  switch (kind) {
    case tdAStr:
    case tdExtAStr: {
      // The text counts as UTF-8. Pure ASCII, such as the digits and minus sign of an integer, is
      // taken over as it is, and other text goes through the code page conversion. The string is a
      // local, so a pointer to its characters must not outlive this call.
      const AnsiString ansi = IsAscii(text) ? AnsiString(text) : Utf8ToAnsi(text);
      if (kind == tdAStr)
        return WriteAStr(ansi.c_str(), 0, info.SourceLen, info.Dest, 0, info.DestLen, ignore);
      // The Ext forms differ from the plain ones by the StringHeap argument, which gives the
      // writer a place for characters kept apart from Dest. DestLen and the ignore flag are passed
      // the same way in both.
      return WriteExtAStr(info.StringHeap, ansi.c_str(), 0, info.SourceLen, info.Dest, 0,
                          info.DestLen, ignore);
    }
    case tdWStr:
    case tdExtWStr: {
      // Non-ASCII text has to be decoded here, since one character may take several UTF-8 bytes:
      // the two bytes C3 A9 become the single unit 00E9. Integer text takes the WidenAscii path.
      const std::u16string wide = IsAscii(text) ? WidenAscii(text) : Utf8ToUtf16(text);
      if (kind == tdWStr)
        return WriteWStr(wide.c_str(), 0, info.SourceLen, info.Dest, 0, info.DestLen, ignore);
      return WriteExtWStr(info.StringHeap, wide.c_str(), 0, info.SourceLen, info.Dest, 0,
                          info.DestLen, ignore);
    }
  }
  // Both cases return from each of their branches, so control arrives here just for a kind that
  // has no case. A new TTextDestination value needs its own branch above.
  VEX_ASSERT(false);
}

// Hands width bytes starting at value to the writer that matches the kind, with no conversion of
// their order or content. The caller keeps the memory behind value and must keep it valid until
// the call returns.
TConvertStatus TIntegerConverters::PutRawBytes(TConvertInfo& info, TBytesDestination kind,
                                               const void* value, int width) {
  // The record now describes the bytes being written, not the original source field, and it keeps
  // this length after the call.
  info.SourceLen = width;
  // The writers get this copy, so whatever they do with their length argument cannot reach the
  // record. PutText has no such copy and passes info.DestLen itself.
  int destLen = info.DestLen;  // the record's DestLen stays as it was
  const bool ignore = info.IgnoreConvertErrors;
  switch (kind) {
    case bdBytes:
      return WriteBufToBytes(value, 0, info.SourceLen, info.Dest, 0, destLen, ignore);
    case bdVarBytes:
      return WriteBufToVarBytes(value, 0, info.SourceLen, info.Dest, 0, destLen, ignore);
    // Of the four byte destinations, this is the one that needs the record's StringHeap; the
    // others work from Dest and the lengths alone.
    case bdExtVarBytes:
      return WriteBufToExtVarBytes(info.StringHeap, value, 0, info.SourceLen, info.Dest, 0, destLen,
                                   ignore);
    // Blob writing belongs to TBlobConverters, but it takes the same arguments as the plain byte
    // writer, so a blob receives exactly the bytes a bdBytes destination would be given.
    case bdBlob:
      return TBlobConverters::WriteBufToBlob(value, 0, info.SourceLen, info.Dest, 0, destLen,
                                             ignore);
  }
  VEX_ASSERT(false);
}

// Sets the value on the variant object reached through Dest instead of copying bytes over the
// slot, so that object has to exist before the call. DestLen, DestScale and the ignore flag play
// no part, and the result is csSuccess whatever the value.
TConvertStatus TIntegerConverters::PutVariant(TConvertInfo& info, const Variant& value) {
  TConverterHelpers::VariantObjectInSlot(info.Dest)->SetValue(value);
  return csSuccess;
}

// ---------------------------------------------------------------------------
// Integer sources

namespace {

using TI = TIntegerConverters;

// Gives the plain decimal digits, with a minus sign for negative values and no grouping. IntToText
// and IntToFMTBCD both build on it, so a change of format here would alter text and FMTBCD results
// alike.
template <class S>
std::string DecimalText(S value) {
  // The branch is chosen at compile time from the signedness of S. Unsigned sources need their own
  // call: the uint64_t value 18446744073709551615 would read as -1 if it went through a signed
  // 64-bit integer.
  if constexpr (std::is_signed_v<S>)
    return IntToStr(value);
  else
    return UIntToStr(value);
}

// Serves widening, narrowing and sign-changing pairs with one body. The range decision is left to
// FitWhole, which knows the destination type from D and gets the ignore flag, so the wrappers
// below need no checks of their own.
template <class S, class D>
TConvertStatus IntToInt(TConvertInfo& info) {
  // The source is read with its own type S, so its sign and width are settled before the value
  // meets the range of D.
  return TI::FitWhole<D>(Read<S>(info), info.Dest, info.IgnoreConvertErrors);
}

// The nearest value of the float format; unsigned sources as unsigned.
template <class S, class D>
TConvertStatus IntToReal(TConvertInfo& info) {
  // Converting straight from S keeps large unsigned values positive. Where the value has more
  // significant bits than D can hold, the cast rounds, and the result is still reported as
  // csSuccess.
  Write<D>(info, static_cast<D>(Read<S>(info)));
  return csSuccess;
}

// Works like IntToReal but leaves the storing to WriteExtended, because the size and layout of
// long double differ between platforms and the stored form must not depend on them. Where long
// double has a 64-bit significand, as on x87, each 64-bit integer is held exactly.
template <class S>
TConvertStatus IntToExtended(TConvertInfo& info) {
  TFloatConverters::WriteExtended(info.Dest, static_cast<long double>(Read<S>(info)));
  return csSuccess;
}

// The stored form is the value x 10000; only 64-bit sources can pass the
// BCD limit.
template <class S>
TConvertStatus IntToBCD(TConvertInfo& info) {
  // The largest whole number whose product with 10000 still fits int64_t: 922337203685477 x 10000
  // = 9223372036854770000, below the maximum 9223372036854775807. One more would give
  // 9223372036854780000 and overflow.
  constexpr int64_t kLimit = 922337203685477;
  // A 128-bit value holds the full range of both int64_t and uint64_t, so one signed comparison
  // serves every source type. In int64_t, the largest uint64_t would turn into -1 and pass the
  // check.
  __int128 value = Read<S>(info);
  TConvertStatus status = csSuccess;
  if (value < -kLimit || value > kLimit) {
    status = csValueOutOfRange;
    // Without the ignore flag the conversion ends here, before anything has been written to Dest.
    if (!info.IgnoreConvertErrors) return status;
    // With errors ignored, the nearest limit is stored: a source of -5000000000000000000 becomes
    // -922337203685477. The status stays csValueOutOfRange, so the caller can still see that the
    // value was changed.
    value = value < 0 ? -kLimit : kLimit;
  }
  // After the check above, the narrowing to int64_t and the multiplication cannot overflow. A
  // source of 12 is passed on as 120000, and FitBCDToScale then applies the destination's length
  // and scale.
  const TConvertStatus fit =
      TI::FitBCDToScale(static_cast<int64_t>(value) * 10000, info.Dest, info.DestLen,
                        info.DestScale, info.IgnoreConvertErrors);
  // The range error comes first: if the value was clamped, that is what gets reported, even when
  // the clamped value then fits or fails for another reason in FitBCDToScale.
  return status != csSuccess ? status : fit;
}

// Goes through decimal text, so it needs neither the factor 10000 nor the limit of IntToBCD, and
// all 20 digits of the largest uint64_t reach FitFMTBCD for the length and scale check.
template <class S>
TConvertStatus IntToFMTBCD(TConvertInfo& info) {
  // Default format settings are enough here, since the text holds only digits and perhaps a minus
  // sign, with no decimal or group separator to interpret.
  const TBcd value = StrToBcd(DecimalText(Read<S>(info)), FormatSettings());
  return TI::FitFMTBCD(value, info.Dest, info.DestLen, info.DestScale, info.IgnoreConvertErrors);
}

// Stores a 16-bit logical value in which true is -1, all bits set. Each nonzero source counts as
// true, so 1, 2 and -7 all give -1. Dest must have room for two bytes, even when the source is a
// single byte.
template <class S>
TConvertStatus IntToBool(TConvertInfo& info) {
  Write<int16_t>(info, Read<S>(info) != 0 ? -1 : 0);
  return csSuccess;
}

// A text longer than DestLen is an overflow of the number, not a cut string.
template <class S>
TConvertStatus IntToText(TConvertInfo& info, TI::TTextDestination kind) {
  // The number is read and turned into text before PutText runs, so it does not matter that
  // PutText overwrites SourceLen. Only csStringTruncated is translated below; other statuses pass
  // through unchanged.
  const TConvertStatus status = TI::PutText(info, kind, DecimalText(Read<S>(info)));
  return status == csStringTruncated ? csValueOverflow : status;
}

// Copies the integer's memory image, not its digits. The bytes are in the machine's own order: on
// a little-endian machine the int32_t value 258 is stored as 02 01 00 00.
template <class S>
TConvertStatus IntToBytes(TConvertInfo& info, TI::TBytesDestination kind) {
  // A local copy gives PutRawBytes an address to read from, and it lives until that call has
  // returned. Its size, 1, 2, 4 or 8 bytes, becomes the record's SourceLen.
  const S value = Read<S>(info);
  return TI::PutRawBytes(info, kind, &value, sizeof value);
}

// Variant kinds by width and sign: VT_I1 16, VT_UI1 17, VT_I2 2, VT_UI2 18,
// VT_I4 3, VT_UI4 19, VT_I8 20, VT_UI8 21.
template <class S>
TConvertStatus IntToVariant(TConvertInfo& info) {
  // The static type S selects the Variant constructor, and with it the kind. Widening the value
  // before this point, to int for example, would change the kind that is stored.
  return TI::PutVariant(info, Variant(Read<S>(info)));
}

}  // namespace

// dtInt8
TConvertStatus TIntegerConverters::Int8ToUInt8(TConvertInfo& info) {
  // Same width but different sign: 0 to 127 carries over, while -128 to -1 has no uint8_t
  // counterpart.
  return IntToInt<int8_t, uint8_t>(info);
}
// Widening within the signed types cannot leave the range, so the check in FitWhole finds nothing
// to reject.
TConvertStatus TIntegerConverters::Int8ToInt16(TConvertInfo& info) {
  return IntToInt<int8_t, int16_t>(info);
}
// The destination is wider, yet negative sources still lie outside 0 to 65535. A plain cast would
// turn -1 into 65535.
TConvertStatus TIntegerConverters::Int8ToUInt16(TConvertInfo& info) {
  return IntToInt<int8_t, uint16_t>(info);
}
TConvertStatus TIntegerConverters::Int8ToInt32(TConvertInfo& info) {
  return IntToInt<int8_t, int32_t>(info);
}
TConvertStatus TIntegerConverters::Int8ToUInt32(TConvertInfo& info) {
  return IntToInt<int8_t, uint32_t>(info);
}
TConvertStatus TIntegerConverters::Int8ToInt64(TConvertInfo& info) {
  return IntToInt<int8_t, int64_t>(info);
}
TConvertStatus TIntegerConverters::Int8ToUInt64(TConvertInfo& info) {
  return IntToInt<int8_t, uint64_t>(info);
}
// A float has 24 significant bits, so each 8-bit source value is represented exactly.
TConvertStatus TIntegerConverters::Int8ToSingle(TConvertInfo& info) {
  return IntToReal<int8_t, float>(info);
}
TConvertStatus TIntegerConverters::Int8ToFloat(TConvertInfo& info) {
  return IntToReal<int8_t, double>(info);
}
TConvertStatus TIntegerConverters::Int8ToExtended(TConvertInfo& info) {
  return IntToExtended<int8_t>(info);
}
// The extreme source -128 is scaled to -1280000, far inside the limit, so the outcome rests on
// FitBCDToScale.
TConvertStatus TIntegerConverters::Int8ToBCD(TConvertInfo& info) { return IntToBCD<int8_t>(info); }
TConvertStatus TIntegerConverters::Int8ToFMTBCD(TConvertInfo& info) {
  return IntToFMTBCD<int8_t>(info);
}
TConvertStatus TIntegerConverters::Int8ToBool(TConvertInfo& info) {
  return IntToBool<int8_t>(info);
}
// The longest text is "-128", so four characters of room are enough for each source value.
TConvertStatus TIntegerConverters::Int8ToAStr(TConvertInfo& info) {
  return IntToText<int8_t>(info, tdAStr);
}
TConvertStatus TIntegerConverters::Int8ToWStr(TConvertInfo& info) {
  return IntToText<int8_t>(info, tdWStr);
}
TConvertStatus TIntegerConverters::Int8ToExtAStr(TConvertInfo& info) {
  return IntToText<int8_t>(info, tdExtAStr);
}
TConvertStatus TIntegerConverters::Int8ToExtWStr(TConvertInfo& info) {
  return IntToText<int8_t>(info, tdExtWStr);
}
// A single byte is handed on; -1 is stored as FF.
TConvertStatus TIntegerConverters::Int8ToBytes(TConvertInfo& info) {
  return IntToBytes<int8_t>(info, bdBytes);
}
TConvertStatus TIntegerConverters::Int8ToVarBytes(TConvertInfo& info) {
  return IntToBytes<int8_t>(info, bdVarBytes);
}
TConvertStatus TIntegerConverters::Int8ToExtVarBytes(TConvertInfo& info) {
  return IntToBytes<int8_t>(info, bdExtVarBytes);
}
TConvertStatus TIntegerConverters::Int8ToVariant(TConvertInfo& info) {
  return IntToVariant<int8_t>(info);
}
TConvertStatus TIntegerConverters::Int8ToBlob(TConvertInfo& info) {
  return IntToBytes<int8_t>(info, bdBlob);
}
// dtUInt8
TConvertStatus TIntegerConverters::UInt8ToInt8(TConvertInfo& info) {
  // Only 0 to 127 fits here, although both types are one byte wide.
  return IntToInt<uint8_t, int8_t>(info);
}
// The source maximum 255 is well inside int16_t, so no value of this pair is out of range.
TConvertStatus TIntegerConverters::UInt8ToInt16(TConvertInfo& info) {
  return IntToInt<uint8_t, int16_t>(info);
}
TConvertStatus TIntegerConverters::UInt8ToUInt16(TConvertInfo& info) {
  return IntToInt<uint8_t, uint16_t>(info);
}
TConvertStatus TIntegerConverters::UInt8ToInt32(TConvertInfo& info) {
  return IntToInt<uint8_t, int32_t>(info);
}
TConvertStatus TIntegerConverters::UInt8ToUInt32(TConvertInfo& info) {
  return IntToInt<uint8_t, uint32_t>(info);
}
TConvertStatus TIntegerConverters::UInt8ToInt64(TConvertInfo& info) {
  return IntToInt<uint8_t, int64_t>(info);
}
TConvertStatus TIntegerConverters::UInt8ToUInt64(TConvertInfo& info) {
  return IntToInt<uint8_t, uint64_t>(info);
}
TConvertStatus TIntegerConverters::UInt8ToSingle(TConvertInfo& info) {
  return IntToReal<uint8_t, float>(info);
}
TConvertStatus TIntegerConverters::UInt8ToFloat(TConvertInfo& info) {
  return IntToReal<uint8_t, double>(info);
}
TConvertStatus TIntegerConverters::UInt8ToExtended(TConvertInfo& info) {
  return IntToExtended<uint8_t>(info);
}
TConvertStatus TIntegerConverters::UInt8ToBCD(TConvertInfo& info) {
  return IntToBCD<uint8_t>(info);
}
TConvertStatus TIntegerConverters::UInt8ToFMTBCD(TConvertInfo& info) {
  return IntToFMTBCD<uint8_t>(info);
}
TConvertStatus TIntegerConverters::UInt8ToBool(TConvertInfo& info) {
  return IntToBool<uint8_t>(info);
}
// At most three digits, as in "255", and no sign.
TConvertStatus TIntegerConverters::UInt8ToAStr(TConvertInfo& info) {
  return IntToText<uint8_t>(info, tdAStr);
}
TConvertStatus TIntegerConverters::UInt8ToWStr(TConvertInfo& info) {
  return IntToText<uint8_t>(info, tdWStr);
}
TConvertStatus TIntegerConverters::UInt8ToExtAStr(TConvertInfo& info) {
  return IntToText<uint8_t>(info, tdExtAStr);
}
TConvertStatus TIntegerConverters::UInt8ToExtWStr(TConvertInfo& info) {
  return IntToText<uint8_t>(info, tdExtWStr);
}
// The byte carries no sign information: 200 is stored as C8, the same byte Int8ToBytes stores for
// -56. A reader has to know the source type.
TConvertStatus TIntegerConverters::UInt8ToBytes(TConvertInfo& info) {
  return IntToBytes<uint8_t>(info, bdBytes);
}
TConvertStatus TIntegerConverters::UInt8ToVarBytes(TConvertInfo& info) {
  return IntToBytes<uint8_t>(info, bdVarBytes);
}
TConvertStatus TIntegerConverters::UInt8ToExtVarBytes(TConvertInfo& info) {
  return IntToBytes<uint8_t>(info, bdExtVarBytes);
}
TConvertStatus TIntegerConverters::UInt8ToVariant(TConvertInfo& info) {
  return IntToVariant<uint8_t>(info);
}
TConvertStatus TIntegerConverters::UInt8ToBlob(TConvertInfo& info) {
  return IntToBytes<uint8_t>(info, bdBlob);
}
// dtInt16
TConvertStatus TIntegerConverters::Int16ToInt8(TConvertInfo& info) {
  // Sources outside -128 to 127, such as 300, do not fit.
  return IntToInt<int16_t, int8_t>(info);
}
// This pair can fail at both ends: -1 is too small and 256 is too large.
TConvertStatus TIntegerConverters::Int16ToUInt8(TConvertInfo& info) {
  return IntToInt<int16_t, uint8_t>(info);
}
TConvertStatus TIntegerConverters::Int16ToUInt16(TConvertInfo& info) {
  return IntToInt<int16_t, uint16_t>(info);
}
TConvertStatus TIntegerConverters::Int16ToInt32(TConvertInfo& info) {
  return IntToInt<int16_t, int32_t>(info);
}
TConvertStatus TIntegerConverters::Int16ToUInt32(TConvertInfo& info) {
  return IntToInt<int16_t, uint32_t>(info);
}
TConvertStatus TIntegerConverters::Int16ToInt64(TConvertInfo& info) {
  return IntToInt<int16_t, int64_t>(info);
}
TConvertStatus TIntegerConverters::Int16ToUInt64(TConvertInfo& info) {
  return IntToInt<int16_t, uint64_t>(info);
}
// Still exact, since 16-bit values need fewer than the 24 significant bits of a float.
TConvertStatus TIntegerConverters::Int16ToSingle(TConvertInfo& info) {
  return IntToReal<int16_t, float>(info);
}
TConvertStatus TIntegerConverters::Int16ToFloat(TConvertInfo& info) {
  return IntToReal<int16_t, double>(info);
}
TConvertStatus TIntegerConverters::Int16ToExtended(TConvertInfo& info) {
  return IntToExtended<int16_t>(info);
}
TConvertStatus TIntegerConverters::Int16ToBCD(TConvertInfo& info) {
  return IntToBCD<int16_t>(info);
}
TConvertStatus TIntegerConverters::Int16ToFMTBCD(TConvertInfo& info) {
  return IntToFMTBCD<int16_t>(info);
}
TConvertStatus TIntegerConverters::Int16ToBool(TConvertInfo& info) {
  return IntToBool<int16_t>(info);
}
// The longest text is "-32768", six characters with its sign.
TConvertStatus TIntegerConverters::Int16ToAStr(TConvertInfo& info) {
  return IntToText<int16_t>(info, tdAStr);
}
TConvertStatus TIntegerConverters::Int16ToWStr(TConvertInfo& info) {
  return IntToText<int16_t>(info, tdWStr);
}
TConvertStatus TIntegerConverters::Int16ToExtAStr(TConvertInfo& info) {
  return IntToText<int16_t>(info, tdExtAStr);
}
TConvertStatus TIntegerConverters::Int16ToExtWStr(TConvertInfo& info) {
  return IntToText<int16_t>(info, tdExtWStr);
}
// Two bytes are handed on; on a little-endian machine 258 becomes 02 01.
TConvertStatus TIntegerConverters::Int16ToBytes(TConvertInfo& info) {
  return IntToBytes<int16_t>(info, bdBytes);
}
TConvertStatus TIntegerConverters::Int16ToVarBytes(TConvertInfo& info) {
  return IntToBytes<int16_t>(info, bdVarBytes);
}
TConvertStatus TIntegerConverters::Int16ToExtVarBytes(TConvertInfo& info) {
  return IntToBytes<int16_t>(info, bdExtVarBytes);
}
TConvertStatus TIntegerConverters::Int16ToVariant(TConvertInfo& info) {
  return IntToVariant<int16_t>(info);
}
TConvertStatus TIntegerConverters::Int16ToBlob(TConvertInfo& info) {
  return IntToBytes<int16_t>(info, bdBlob);
}
// dtUInt16
TConvertStatus TIntegerConverters::UInt16ToInt8(TConvertInfo& info) {
  return IntToInt<uint16_t, int8_t>(info);
}
TConvertStatus TIntegerConverters::UInt16ToUInt8(TConvertInfo& info) {
  return IntToInt<uint16_t, uint8_t>(info);
}
// Values from 32768 upwards do not fit, so 40000 is out of range although the widths are equal.
TConvertStatus TIntegerConverters::UInt16ToInt16(TConvertInfo& info) {
  return IntToInt<uint16_t, int16_t>(info);
}
// The maximum 65535 fits int32_t with room to spare, so the value stays positive.
TConvertStatus TIntegerConverters::UInt16ToInt32(TConvertInfo& info) {
  return IntToInt<uint16_t, int32_t>(info);
}
TConvertStatus TIntegerConverters::UInt16ToUInt32(TConvertInfo& info) {
  return IntToInt<uint16_t, uint32_t>(info);
}
TConvertStatus TIntegerConverters::UInt16ToInt64(TConvertInfo& info) {
  return IntToInt<uint16_t, int64_t>(info);
}
TConvertStatus TIntegerConverters::UInt16ToUInt64(TConvertInfo& info) {
  return IntToInt<uint16_t, uint64_t>(info);
}
TConvertStatus TIntegerConverters::UInt16ToSingle(TConvertInfo& info) {
  return IntToReal<uint16_t, float>(info);
}
TConvertStatus TIntegerConverters::UInt16ToFloat(TConvertInfo& info) {
  return IntToReal<uint16_t, double>(info);
}
TConvertStatus TIntegerConverters::UInt16ToExtended(TConvertInfo& info) {
  return IntToExtended<uint16_t>(info);
}
TConvertStatus TIntegerConverters::UInt16ToBCD(TConvertInfo& info) {
  return IntToBCD<uint16_t>(info);
}
TConvertStatus TIntegerConverters::UInt16ToFMTBCD(TConvertInfo& info) {
  return IntToFMTBCD<uint16_t>(info);
}
TConvertStatus TIntegerConverters::UInt16ToBool(TConvertInfo& info) {
  return IntToBool<uint16_t>(info);
}
// Five characters suffice, the longest text being five digits such as "65535".
TConvertStatus TIntegerConverters::UInt16ToAStr(TConvertInfo& info) {
  return IntToText<uint16_t>(info, tdAStr);
}
TConvertStatus TIntegerConverters::UInt16ToWStr(TConvertInfo& info) {
  return IntToText<uint16_t>(info, tdWStr);
}
TConvertStatus TIntegerConverters::UInt16ToExtAStr(TConvertInfo& info) {
  return IntToText<uint16_t>(info, tdExtAStr);
}
TConvertStatus TIntegerConverters::UInt16ToExtWStr(TConvertInfo& info) {
  return IntToText<uint16_t>(info, tdExtWStr);
}
TConvertStatus TIntegerConverters::UInt16ToBytes(TConvertInfo& info) {
  return IntToBytes<uint16_t>(info, bdBytes);
}
TConvertStatus TIntegerConverters::UInt16ToVarBytes(TConvertInfo& info) {
  return IntToBytes<uint16_t>(info, bdVarBytes);
}
TConvertStatus TIntegerConverters::UInt16ToExtVarBytes(TConvertInfo& info) {
  return IntToBytes<uint16_t>(info, bdExtVarBytes);
}
TConvertStatus TIntegerConverters::UInt16ToVariant(TConvertInfo& info) {
  return IntToVariant<uint16_t>(info);
}
TConvertStatus TIntegerConverters::UInt16ToBlob(TConvertInfo& info) {
  return IntToBytes<uint16_t>(info, bdBlob);
}
// dtInt32
TConvertStatus TIntegerConverters::Int32ToInt8(TConvertInfo& info) {
  // Uses the full 32-bit value for the check. Looking at the low byte alone would let 256 pass as
  // 0.
  return IntToInt<int32_t, int8_t>(info);
}
TConvertStatus TIntegerConverters::Int32ToUInt8(TConvertInfo& info) {
  return IntToInt<int32_t, uint8_t>(info);
}
TConvertStatus TIntegerConverters::Int32ToInt16(TConvertInfo& info) {
  return IntToInt<int32_t, int16_t>(info);
}
TConvertStatus TIntegerConverters::Int32ToUInt16(TConvertInfo& info) {
  return IntToInt<int32_t, uint16_t>(info);
}
TConvertStatus TIntegerConverters::Int32ToUInt32(TConvertInfo& info) {
  return IntToInt<int32_t, uint32_t>(info);
}
TConvertStatus TIntegerConverters::Int32ToInt64(TConvertInfo& info) {
  return IntToInt<int32_t, int64_t>(info);
}
// The wider destination takes the values from 0 upwards; negative ones remain out of range.
TConvertStatus TIntegerConverters::Int32ToUInt64(TConvertInfo& info) {
  return IntToInt<int32_t, uint64_t>(info);
}
// From here on a float can lose digits: 16777217 needs 25 significant bits and becomes 16777216
// under the usual rounding.
TConvertStatus TIntegerConverters::Int32ToSingle(TConvertInfo& info) {
  return IntToReal<int32_t, float>(info);
}
// A double has 53 significant bits, so each 32-bit source value is exact.
TConvertStatus TIntegerConverters::Int32ToFloat(TConvertInfo& info) {
  return IntToReal<int32_t, double>(info);
}
TConvertStatus TIntegerConverters::Int32ToExtended(TConvertInfo& info) {
  return IntToExtended<int32_t>(info);
}
// The scaling needs 64 bits: 2147483647 x 10000 = 21474836470000 would not fit int32_t.
TConvertStatus TIntegerConverters::Int32ToBCD(TConvertInfo& info) {
  return IntToBCD<int32_t>(info);
}
TConvertStatus TIntegerConverters::Int32ToFMTBCD(TConvertInfo& info) {
  return IntToFMTBCD<int32_t>(info);
}
TConvertStatus TIntegerConverters::Int32ToBool(TConvertInfo& info) {
  return IntToBool<int32_t>(info);
}
// The longest text is "-2147483648", eleven characters.
TConvertStatus TIntegerConverters::Int32ToAStr(TConvertInfo& info) {
  return IntToText<int32_t>(info, tdAStr);
}
TConvertStatus TIntegerConverters::Int32ToWStr(TConvertInfo& info) {
  return IntToText<int32_t>(info, tdWStr);
}
TConvertStatus TIntegerConverters::Int32ToExtAStr(TConvertInfo& info) {
  return IntToText<int32_t>(info, tdExtAStr);
}
TConvertStatus TIntegerConverters::Int32ToExtWStr(TConvertInfo& info) {
  return IntToText<int32_t>(info, tdExtWStr);
}
TConvertStatus TIntegerConverters::Int32ToBytes(TConvertInfo& info) {
  return IntToBytes<int32_t>(info, bdBytes);
}
TConvertStatus TIntegerConverters::Int32ToVarBytes(TConvertInfo& info) {
  return IntToBytes<int32_t>(info, bdVarBytes);
}
TConvertStatus TIntegerConverters::Int32ToExtVarBytes(TConvertInfo& info) {
  return IntToBytes<int32_t>(info, bdExtVarBytes);
}
TConvertStatus TIntegerConverters::Int32ToVariant(TConvertInfo& info) {
  return IntToVariant<int32_t>(info);
}
TConvertStatus TIntegerConverters::Int32ToBlob(TConvertInfo& info) {
  return IntToBytes<int32_t>(info, bdBlob);
}
// dtUInt32
TConvertStatus TIntegerConverters::UInt32ToInt8(TConvertInfo& info) {
  return IntToInt<uint32_t, int8_t>(info);
}
TConvertStatus TIntegerConverters::UInt32ToUInt8(TConvertInfo& info) {
  return IntToInt<uint32_t, uint8_t>(info);
}
TConvertStatus TIntegerConverters::UInt32ToInt16(TConvertInfo& info) {
  return IntToInt<uint32_t, int16_t>(info);
}
TConvertStatus TIntegerConverters::UInt32ToUInt16(TConvertInfo& info) {
  return IntToInt<uint32_t, uint16_t>(info);
}
// Values above 2147483647, such as 3000000000, do not fit.
TConvertStatus TIntegerConverters::UInt32ToInt32(TConvertInfo& info) {
  return IntToInt<uint32_t, int32_t>(info);
}
// The whole source range fits, so this is the nearest signed type that takes each uint32_t value.
TConvertStatus TIntegerConverters::UInt32ToInt64(TConvertInfo& info) {
  return IntToInt<uint32_t, int64_t>(info);
}
TConvertStatus TIntegerConverters::UInt32ToUInt64(TConvertInfo& info) {
  return IntToInt<uint32_t, uint64_t>(info);
}
// The maximum 4294967295 has 32 significant bits and is rounded to 4294967296 in a float.
TConvertStatus TIntegerConverters::UInt32ToSingle(TConvertInfo& info) {
  return IntToReal<uint32_t, float>(info);
}
TConvertStatus TIntegerConverters::UInt32ToFloat(TConvertInfo& info) {
  return IntToReal<uint32_t, double>(info);
}
TConvertStatus TIntegerConverters::UInt32ToExtended(TConvertInfo& info) {
  return IntToExtended<uint32_t>(info);
}
TConvertStatus TIntegerConverters::UInt32ToBCD(TConvertInfo& info) {
  return IntToBCD<uint32_t>(info);
}
TConvertStatus TIntegerConverters::UInt32ToFMTBCD(TConvertInfo& info) {
  return IntToFMTBCD<uint32_t>(info);
}
TConvertStatus TIntegerConverters::UInt32ToBool(TConvertInfo& info) {
  return IntToBool<uint32_t>(info);
}
// At most ten digits, as in "4294967295".
TConvertStatus TIntegerConverters::UInt32ToAStr(TConvertInfo& info) {
  return IntToText<uint32_t>(info, tdAStr);
}
TConvertStatus TIntegerConverters::UInt32ToWStr(TConvertInfo& info) {
  return IntToText<uint32_t>(info, tdWStr);
}
TConvertStatus TIntegerConverters::UInt32ToExtAStr(TConvertInfo& info) {
  return IntToText<uint32_t>(info, tdExtAStr);
}
TConvertStatus TIntegerConverters::UInt32ToExtWStr(TConvertInfo& info) {
  return IntToText<uint32_t>(info, tdExtWStr);
}
TConvertStatus TIntegerConverters::UInt32ToBytes(TConvertInfo& info) {
  return IntToBytes<uint32_t>(info, bdBytes);
}
TConvertStatus TIntegerConverters::UInt32ToVarBytes(TConvertInfo& info) {
  return IntToBytes<uint32_t>(info, bdVarBytes);
}
TConvertStatus TIntegerConverters::UInt32ToExtVarBytes(TConvertInfo& info) {
  return IntToBytes<uint32_t>(info, bdExtVarBytes);
}
TConvertStatus TIntegerConverters::UInt32ToVariant(TConvertInfo& info) {
  return IntToVariant<uint32_t>(info);
}
TConvertStatus TIntegerConverters::UInt32ToBlob(TConvertInfo& info) {
  return IntToBytes<uint32_t>(info, bdBlob);
}
// dtInt64
TConvertStatus TIntegerConverters::Int64ToInt8(TConvertInfo& info) {
  return IntToInt<int64_t, int8_t>(info);
}
TConvertStatus TIntegerConverters::Int64ToUInt8(TConvertInfo& info) {
  return IntToInt<int64_t, uint8_t>(info);
}
TConvertStatus TIntegerConverters::Int64ToInt16(TConvertInfo& info) {
  return IntToInt<int64_t, int16_t>(info);
}
TConvertStatus TIntegerConverters::Int64ToUInt16(TConvertInfo& info) {
  return IntToInt<int64_t, uint16_t>(info);
}
TConvertStatus TIntegerConverters::Int64ToInt32(TConvertInfo& info) {
  return IntToInt<int64_t, int32_t>(info);
}
TConvertStatus TIntegerConverters::Int64ToUInt32(TConvertInfo& info) {
  return IntToInt<int64_t, uint32_t>(info);
}
// Negative values have no counterpart; all others fit, as uint64_t reaches past the int64_t
// maximum.
TConvertStatus TIntegerConverters::Int64ToUInt64(TConvertInfo& info) {
  return IntToInt<int64_t, uint64_t>(info);
}
TConvertStatus TIntegerConverters::Int64ToSingle(TConvertInfo& info) {
  return IntToReal<int64_t, float>(info);
}
// Even a double is too narrow for some 64-bit values: 9007199254740993 becomes 9007199254740992.
TConvertStatus TIntegerConverters::Int64ToFloat(TConvertInfo& info) {
  return IntToReal<int64_t, double>(info);
}
TConvertStatus TIntegerConverters::Int64ToExtended(TConvertInfo& info) {
  return IntToExtended<int64_t>(info);
}
// The first positive source past the limit is 922337203685478. The magnitudes allowed are the same
// on the negative side.
TConvertStatus TIntegerConverters::Int64ToBCD(TConvertInfo& info) {
  return IntToBCD<int64_t>(info);
}
// Sources that Int64ToBCD rejects or clamps, such as 922337203685478, reach FitFMTBCD here with
// all their digits.
TConvertStatus TIntegerConverters::Int64ToFMTBCD(TConvertInfo& info) {
  return IntToFMTBCD<int64_t>(info);
}
TConvertStatus TIntegerConverters::Int64ToBool(TConvertInfo& info) {
  return IntToBool<int64_t>(info);
}
// The longest text is "-9223372036854775808", twenty characters with the sign.
TConvertStatus TIntegerConverters::Int64ToAStr(TConvertInfo& info) {
  return IntToText<int64_t>(info, tdAStr);
}
TConvertStatus TIntegerConverters::Int64ToWStr(TConvertInfo& info) {
  return IntToText<int64_t>(info, tdWStr);
}
TConvertStatus TIntegerConverters::Int64ToExtAStr(TConvertInfo& info) {
  return IntToText<int64_t>(info, tdExtAStr);
}
TConvertStatus TIntegerConverters::Int64ToExtWStr(TConvertInfo& info) {
  return IntToText<int64_t>(info, tdExtWStr);
}
TConvertStatus TIntegerConverters::Int64ToBytes(TConvertInfo& info) {
  return IntToBytes<int64_t>(info, bdBytes);
}
TConvertStatus TIntegerConverters::Int64ToVarBytes(TConvertInfo& info) {
  return IntToBytes<int64_t>(info, bdVarBytes);
}
TConvertStatus TIntegerConverters::Int64ToExtVarBytes(TConvertInfo& info) {
  return IntToBytes<int64_t>(info, bdExtVarBytes);
}
TConvertStatus TIntegerConverters::Int64ToVariant(TConvertInfo& info) {
  return IntToVariant<int64_t>(info);
}
TConvertStatus TIntegerConverters::Int64ToBlob(TConvertInfo& info) {
  return IntToBytes<int64_t>(info, bdBlob);
}
// dtUInt64
TConvertStatus TIntegerConverters::UInt64ToInt8(TConvertInfo& info) {
  return IntToInt<uint64_t, int8_t>(info);
}
TConvertStatus TIntegerConverters::UInt64ToUInt8(TConvertInfo& info) {
  return IntToInt<uint64_t, uint8_t>(info);
}
TConvertStatus TIntegerConverters::UInt64ToInt16(TConvertInfo& info) {
  return IntToInt<uint64_t, int16_t>(info);
}
TConvertStatus TIntegerConverters::UInt64ToUInt16(TConvertInfo& info) {
  return IntToInt<uint64_t, uint16_t>(info);
}
TConvertStatus TIntegerConverters::UInt64ToInt32(TConvertInfo& info) {
  return IntToInt<uint64_t, int32_t>(info);
}
TConvertStatus TIntegerConverters::UInt64ToUInt32(TConvertInfo& info) {
  return IntToInt<uint64_t, uint32_t>(info);
}
// Sources from 9223372036854775808 upwards are too large; a plain cast would make them negative.
TConvertStatus TIntegerConverters::UInt64ToInt64(TConvertInfo& info) {
  return IntToInt<uint64_t, int64_t>(info);
}
// The source is converted as unsigned, so the largest value becomes about 1.8E19, rounded to
// 18446744073709551616, and not -1.
TConvertStatus TIntegerConverters::UInt64ToSingle(TConvertInfo& info) {
  return IntToReal<uint64_t, float>(info);
}
TConvertStatus TIntegerConverters::UInt64ToFloat(TConvertInfo& info) {
  return IntToReal<uint64_t, double>(info);
}
TConvertStatus TIntegerConverters::UInt64ToExtended(TConvertInfo& info) {
  return IntToExtended<uint64_t>(info);
}
// An unsigned source can pass only the upper limit, so a clamped result is 922337203685477.
TConvertStatus TIntegerConverters::UInt64ToBCD(TConvertInfo& info) {
  return IntToBCD<uint64_t>(info);
}
TConvertStatus TIntegerConverters::UInt64ToFMTBCD(TConvertInfo& info) {
  return IntToFMTBCD<uint64_t>(info);
}
TConvertStatus TIntegerConverters::UInt64ToBool(TConvertInfo& info) {
  return IntToBool<uint64_t>(info);
}
// Needs up to twenty digits, "18446744073709551615" being the longest text.
TConvertStatus TIntegerConverters::UInt64ToAStr(TConvertInfo& info) {
  return IntToText<uint64_t>(info, tdAStr);
}
TConvertStatus TIntegerConverters::UInt64ToWStr(TConvertInfo& info) {
  return IntToText<uint64_t>(info, tdWStr);
}
TConvertStatus TIntegerConverters::UInt64ToExtAStr(TConvertInfo& info) {
  return IntToText<uint64_t>(info, tdExtAStr);
}
TConvertStatus TIntegerConverters::UInt64ToExtWStr(TConvertInfo& info) {
  return IntToText<uint64_t>(info, tdExtWStr);
}
// Eight bytes are handed on. The largest value gives eight FF bytes, the same image Int64ToBytes
// produces for -1.
TConvertStatus TIntegerConverters::UInt64ToBytes(TConvertInfo& info) {
  return IntToBytes<uint64_t>(info, bdBytes);
}
TConvertStatus TIntegerConverters::UInt64ToVarBytes(TConvertInfo& info) {
  return IntToBytes<uint64_t>(info, bdVarBytes);
}
TConvertStatus TIntegerConverters::UInt64ToExtVarBytes(TConvertInfo& info) {
  return IntToBytes<uint64_t>(info, bdExtVarBytes);
}
TConvertStatus TIntegerConverters::UInt64ToVariant(TConvertInfo& info) {
  return IntToVariant<uint64_t>(info);
}
// The blob gets the eight-byte binary image, not decimal text, so its reader must know the width,
// the byte order and that the value is unsigned.
TConvertStatus TIntegerConverters::UInt64ToBlob(TConvertInfo& info) {
  return IntToBytes<uint64_t>(info, bdBlob);
}

}  // namespace vex
