// TIntegerConverters: the value converters of integer sources (dtInt8 ...
// dtUInt64), and the destination rules that the floating-point, decimal and
// date families share with them: text, raw bytes, variant and the integer
// range check.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
// Reentrant: a converter writes only its destination, the record set's string
// heap and the referenced blob or variant object.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "CRDataTypeMap.h"
#include "Variants.h"

namespace vex {

// Converts whole-number field values into each other data type, and carries the rules that other
// converter families reuse for text, raw bytes, variants and bounded integers. A converter
// receives its source, destination, lengths and error policy in one TConvertInfo. Text, byte and
// variant results go through PutText, PutRawBytes and PutVariant, while FitWhole checks a whole
// number against the destination type before storing it. The class declares no data besides
// constants, so calls share no state of its own and need no order. The matrix leaves out the pair
// of a type with itself.
class TIntegerConverters : public TConverterHelpers {
 public:
  // ---- Destination rules shared with the other numeric and the date families ----

  enum TTextDestination : uint8_t { tdAStr, tdWStr, tdExtAStr, tdExtWStr };
  // PutRawBytes takes this kind and PutText the other one. They are separate enums, so passing a
  // text kind where a byte kind is expected does not compile without a cast.
  enum TBytesDestination : uint8_t { bdBytes, bdVarBytes, bdExtVarBytes, bdBlob };

  // Text destination: SourceLen is set to -1 and the UTF-8 text goes to the
  // writer of the kind (ANSI kinds in the process code page) with both offsets
  // 0; the writer's status is returned (csStringTruncated for a text longer
  // than DestLen, written cut only with IgnoreConvertErrors).
  static TConvertStatus PutText(TConvertInfo& convertInfo, TTextDestination kind,
                                std::string_view text);
  // Raw-byte destination: the value's bytes as stored (width of them) go to
  // the byte writer of the kind with both offsets 0 and a copy of DestLen;
  // SourceLen becomes the width. The writer's status is returned. A blob
  // destination is cleared and written from 0; DestLen 0 or less is no limit.
  static TConvertStatus PutRawBytes(TConvertInfo& convertInfo, TBytesDestination kind,
                                    const void* value, int width);
  // Variant destination: Dest holds the TVariantObject whose Value is replaced.
  static TConvertStatus PutVariant(TConvertInfo& convertInfo, const Variant& value);

  // Range check of the integer destinations: a whole number (128 bits hold
  // every signed and unsigned 64-bit value and the "beyond both" markers
  // kBelowAll and kAboveAll) is written when TDest holds it; otherwise
  // csValueOutOfRange and, only with ignoreErrors, the nearer bound.
  static constexpr __int128 kAboveAll = static_cast<__int128>(1) << 100;
  // Lets a caller whose number is too large to carry exactly still get the usual result. Passed to
  // FitWhole with errors ignored, kBelowAll stores -128 for int8_t and 0 for uint8_t, and both
  // return csValueOutOfRange.
  static constexpr __int128 kBelowAll = -kAboveAll;
  // Compares in 128 bits, then narrows. FitWhole<int8_t>(300, dest, true) stores 127 and returns
  // csValueOutOfRange; with ignoreErrors false the status is the same but dest keeps its old
  // content.
  template <class TDest>
  static TConvertStatus FitWhole(__int128 value, void* dest, bool ignoreErrors) {
    // For a floating type min() is the smallest positive normal value, not the most negative one,
    // so the lower bound below would be wrong. Types without a numeric_limits specialization are
    // rejected too.
    static_assert(std::numeric_limits<TDest>::is_integer);
    // Both bounds are widened to signed 128 bits so that the comparison is signed for unsigned
    // destinations as well. Compared as uint64_t, -1 would turn into the largest value and pass.
    constexpr __int128 lo = std::numeric_limits<TDest>::min();
    // For uint64_t this is 18446744073709551615, which stays positive here because the type is
    // wider than 64 bits.
    constexpr __int128 hi = std::numeric_limits<TDest>::max();
    TConvertStatus status = csSuccess;
    // Both bounds are inclusive: for uint8_t, 0 and 255 pass while -1 and 256 do not.
    if (value < lo || value > hi) {
      // The status stays set through the clamping below, so a caller that ignores errors can still
      // tell that the stored value differs from the source.
      status = csValueOutOfRange;
      // Leaves before the copy, so a refused value does not touch dest.
      if (!ignoreErrors) return status;
      // The value is known to lie outside, so one comparison settles the side. For uint8_t, -5
      // becomes 0 and 300 becomes 255.
      value = value < lo ? lo : hi;
    }
    // The value is within the bounds by now, so this cast loses nothing.
    const TDest result = static_cast<TDest>(value);
    // Copying bytes puts no alignment demand on dest, which matters for a field at an odd offset
    // in a record. The caller must provide sizeof(TDest) writable bytes.
    std::memcpy(dest, &result, sizeof result);
    // An error status here comes with a written destination, unlike the early return above.
    return status;
  }

  // ---- Converters ----

  // dtInt8
  static TConvertStatus Int8ToUInt8(TConvertInfo& convertInfo);
  // The source range -128..127 lies wholly inside this type, so no value can be out of range.
  static TConvertStatus Int8ToInt16(TConvertInfo& convertInfo);
  // A wider destination does not help negative values. -1 is below the lower bound, and its nearer
  // bound is 0, not the 65535 that a plain cast gives.
  static TConvertStatus Int8ToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToInt32(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToInt64(TConvertInfo& convertInfo);
  // Even with 64 bits, the negative half of the source has no counterpart here; only 0..127 fits.
  static TConvertStatus Int8ToUInt64(TConvertInfo& convertInfo);
  // An IEEE single has 24 significant bits, so 8-bit and 16-bit integers are held exactly.
  static TConvertStatus Int8ToSingle(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToFloat(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToExtended(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToBCD(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToBool(TConvertInfo& convertInfo);
  // The longest decimal text is "-128", four characters; a DestLen of 3 is too short for it.
  static TConvertStatus Int8ToAStr(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToWStr(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToExtWStr(TConvertInfo& convertInfo);
  // The width is one byte. The sign is not recorded apart from the bits, so -1 is stored as FF.
  static TConvertStatus Int8ToBytes(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToVariant(TConvertInfo& convertInfo);
  static TConvertStatus Int8ToBlob(TConvertInfo& convertInfo);
  // dtUInt8
  static TConvertStatus UInt8ToInt8(TConvertInfo& convertInfo);
  // Of the integer destinations only Int8 is too small for 0..255; from 16 bits up, signed or not,
  // each value fits.
  static TConvertStatus UInt8ToInt16(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToInt32(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToInt64(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToSingle(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToFloat(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToExtended(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToBCD(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToBool(TConvertInfo& convertInfo);
  // At most three digits, "255", and no sign.
  static TConvertStatus UInt8ToAStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToWStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToExtWStr(TConvertInfo& convertInfo);
  // One byte as stored: 255 gives FF, the same byte as -1 of the signed type, so a reader must
  // know the source type to tell them apart.
  static TConvertStatus UInt8ToBytes(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToVariant(TConvertInfo& convertInfo);
  static TConvertStatus UInt8ToBlob(TConvertInfo& convertInfo);
  // dtInt16
  static TConvertStatus Int16ToInt8(TConvertInfo& convertInfo);
  // Can fail at both ends: -5 lies below 0 and 300 above 255.
  static TConvertStatus Int16ToUInt8(TConvertInfo& convertInfo);
  // Equal width does not mean equal range: -32768..-1 has no place here, and the bound nearest to
  // them is 0.
  static TConvertStatus Int16ToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToInt32(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToInt64(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToSingle(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToFloat(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToExtended(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToBCD(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToBool(TConvertInfo& convertInfo);
  // The longest text is "-32768", six characters including the sign.
  static TConvertStatus Int16ToAStr(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToWStr(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToExtWStr(TConvertInfo& convertInfo);
  // Two bytes in the machine's own order: on a little-endian processor 258 is stored as 02 01.
  static TConvertStatus Int16ToBytes(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToVariant(TConvertInfo& convertInfo);
  static TConvertStatus Int16ToBlob(TConvertInfo& convertInfo);
  // dtUInt16
  static TConvertStatus UInt16ToInt8(TConvertInfo& convertInfo);
  // Only the upper bound can be crossed. 256 has 255 as its nearer bound, whereas cutting off the
  // high byte would give 0.
  static TConvertStatus UInt16ToUInt8(TConvertInfo& convertInfo);
  // Values from 32768 up do not fit. 40000 is nearest to 32767, while reinterpreting its bits
  // would give -25536.
  static TConvertStatus UInt16ToInt16(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToInt32(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToInt64(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToSingle(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToFloat(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToExtended(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToBCD(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToBool(TConvertInfo& convertInfo);
  // At most five digits, "65535".
  static TConvertStatus UInt16ToAStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToWStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToBytes(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToVariant(TConvertInfo& convertInfo);
  static TConvertStatus UInt16ToBlob(TConvertInfo& convertInfo);
  // dtInt32
  static TConvertStatus Int32ToInt8(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToUInt8(TConvertInfo& convertInfo);
  // 70000 is nearest to 32767; keeping just the low 16 bits would give 4464, a plausible but wrong
  // number.
  static TConvertStatus Int32ToInt16(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToUInt16(TConvertInfo& convertInfo);
  // Positive values all fit; negative ones are out of range although both types are four bytes
  // wide.
  static TConvertStatus Int32ToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToInt64(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToUInt64(TConvertInfo& convertInfo);
  // Beyond 24 significant bits a single must round: 16777217 becomes 16777216.
  static TConvertStatus Int32ToSingle(TConvertInfo& convertInfo);
  // A double has 53 significant bits, so no 32-bit integer is rounded.
  static TConvertStatus Int32ToFloat(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToExtended(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToBCD(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToBool(TConvertInfo& convertInfo);
  // The longest text is "-2147483648", eleven characters.
  static TConvertStatus Int32ToAStr(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToWStr(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToExtWStr(TConvertInfo& convertInfo);
  // The width is four bytes, whatever the size of the number; leading zero bytes are part of the
  // stored value.
  static TConvertStatus Int32ToBytes(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToVariant(TConvertInfo& convertInfo);
  static TConvertStatus Int32ToBlob(TConvertInfo& convertInfo);
  // dtUInt32
  static TConvertStatus UInt32ToInt8(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToInt16(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToUInt16(TConvertInfo& convertInfo);
  // 2147483648 is the first value that does not fit. The largest source value is nearest to
  // 2147483647, where a cast would give -1.
  static TConvertStatus UInt32ToInt32(TConvertInfo& convertInfo);
  // The first signed type that holds the whole source range; 4294967295 must stay positive, so the
  // value is widened as unsigned.
  static TConvertStatus UInt32ToInt64(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToSingle(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToFloat(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToExtended(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToBCD(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToBool(TConvertInfo& convertInfo);
  // At most ten digits, "4294967295".
  static TConvertStatus UInt32ToAStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToWStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToBytes(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToVariant(TConvertInfo& convertInfo);
  static TConvertStatus UInt32ToBlob(TConvertInfo& convertInfo);
  // dtInt64
  static TConvertStatus Int64ToInt8(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToInt16(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToInt32(TConvertInfo& convertInfo);
  // Both ends can fail: -1 is nearest to 0, and 4294967296 to 4294967295, though its low 32 bits
  // are all zero.
  static TConvertStatus Int64ToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToSingle(TConvertInfo& convertInfo);
  // Integers beyond 53 significant bits are rounded in a double: 9007199254740993 becomes
  // 9007199254740992.
  static TConvertStatus Int64ToFloat(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToExtended(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToBCD(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToBool(TConvertInfo& convertInfo);
  // The longest text is "-9223372036854775808", twenty characters with the sign.
  static TConvertStatus Int64ToAStr(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToWStr(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToExtWStr(TConvertInfo& convertInfo);
  // Eight bytes in the machine's own order.
  static TConvertStatus Int64ToBytes(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToVariant(TConvertInfo& convertInfo);
  static TConvertStatus Int64ToBlob(TConvertInfo& convertInfo);
  // dtUInt64
  static TConvertStatus UInt64ToInt8(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToInt16(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToInt32(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToUInt32(TConvertInfo& convertInfo);
  // 9223372036854775808 is the first value out of range. It must reach the check as an unsigned
  // number, because read as signed 64 bits it would already be negative.
  static TConvertStatus UInt64ToInt64(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToSingle(TConvertInfo& convertInfo);
  // The largest source value rounds up to 2 to the power 64 in a double, one more than the source
  // type holds, so the result cannot always be converted back.
  static TConvertStatus UInt64ToFloat(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToExtended(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToBCD(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToBool(TConvertInfo& convertInfo);
  // At most twenty digits, "18446744073709551615", as long as the longest signed 64-bit text with
  // its sign.
  static TConvertStatus UInt64ToAStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToWStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToBytes(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToVariant(TConvertInfo& convertInfo);
  static TConvertStatus UInt64ToBlob(TConvertInfo& convertInfo);
};

}  // namespace vex
