// The converters of Boolean, GUID and variant sources.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "CRDataTypeMap_Blob.h"
#include "CRDataTypeMap_Misc.h"
#include "CRDataTypeMap_Values.h"
#include "DateUtils.h"
#include "MemUtils.h"
#include "NumText.h"

namespace vex {

namespace {

// The text writers' truncation as the Boolean converters report it.
TConvertStatus AsOverflow(TConvertStatus status) {
  // Other statuses, success included, pass through unchanged. The GUID and variant text converters
  // do not use this mapping and return csStringTruncated as it is.
  return status == csStringTruncated ? csValueOverflow : status;
}

// The zero decimal: precision 8, 2 places, positive, all digits 0.
TBcd ZeroDecimal() {
  TBcd zero{};
  zero.Precision = 8;
  zero.SignSpecialPlaces = 2;
  return zero;
}

// ---------------------------------------------------------------------------
// Boolean

bool BoolSource(const TConvertInfo& info) { return Read<int16_t>(info) != 0; }

// Every nonzero source collapses to 1, so the -1 that VariantToBool stores comes out as 1, also
// for signed types. DestLen is not consulted: Dest must have room for sizeof(T) bytes.
template <class T>
TConvertStatus BoolToNumber(TConvertInfo& info) {
  WriteValue<T>(info.Dest, BoolSource(info) ? T(1) : T(0));
  return csSuccess;
}

// dtExtended storage: the 10 bytes of the x87 extended format.
constexpr size_t kExtendedSize = 10;

// The value's 2 bytes, little-endian, through a byte writer with offsets 0
// and a copy of DestLen (the raw-byte rule of the numeric sources).
template <class TWrite>
TConvertStatus BoolToBinary(TConvertInfo& info, TWrite write) {
  // The bytes are laid out by hand, so the result does not depend on the host's byte order: true
  // gives 01 00, false gives 00 00.
  const uint8_t bytes[2] = {static_cast<uint8_t>(BoolSource(info) ? 1 : 0), 0};
  // Must be set before write runs: the callers' lambdas hold info by reference and read SourceLen
  // from it at the time of the call.
  info.SourceLen = sizeof bytes;
  // The lambdas take the length as int&, so anything a writer stores there ends in this local.
  // info.DestLen keeps the room the caller gave, unlike in the text converters, which pass
  // info.DestLen itself.
  int destLen = info.DestLen;
  return write(bytes, destLen);
}

// ---------------------------------------------------------------------------
// GUID

const char* GuidSource(const TConvertInfo& info) { return static_cast<const char*>(info.Source); }

// The text form has 36 characters between the braces; without its 4 hyphens that leaves 32
// hexadecimal digits, or 16 bytes.
constexpr int kGuidBytes = 16;

// Decodes the GUID text into 16 bytes at dest, in text order: without the
// opening brace only the 36 characters after it count, hyphens are dropped,
// and pairs of hexadecimal digits are read until the first pair that is not
// one (the bytes left over are 0). Room below 16: csBinaryTruncated and,
// with errors ignored, the room set to zeros.
TConvertStatus GuidTextToBytes(const char* text, void* dest, int destLen, bool ignoreErrors) {
  // The room is checked before the text is read, so a short destination gets no partial GUID. The
  // destLen > 0 test matters because a negative length cast to size_t would become a huge memset
  // count.
  if (destLen < kGuidBytes) {
    if (ignoreErrors && destLen > 0) std::memset(dest, 0, static_cast<size_t>(destLen));
    return csBinaryTruncated;
  }
  // The length comes from the terminating zero, not from SourceLen, so the source must be
  // zero-terminated.
  std::string_view source(text);
  // substr clamps at the end of a shorter text, and for a full one the count of 36 leaves out the
  // closing brace. Text without an opening brace is taken whole; the 16-byte limit of the decoder
  // then bounds what is used.
  if (!source.empty() && source.front() == '{') source = source.substr(1, 36);
  std::string digits;
  // Hyphens go first so that the digits pair up without gaps. "00112233-4455-..." becomes 00 11 22
  // 33 44 55 and so on: the first three fields are not byte-swapped, as they would be in a
  // little-endian GUID record.
  for (char c : source)
    if (c != '-') digits.push_back(c);
  // Zeroed up front because decoding may stop early. Malformed text is not reported: it still ends
  // in csSuccess, with zeros from the first bad pair on.
  uint8_t bytes[kGuidBytes] = {};
  HexToBytesAnsi(digits.c_str(), bytes, kGuidBytes);
  std::memcpy(dest, bytes, sizeof bytes);
  return csSuccess;
}

// ---------------------------------------------------------------------------
// Variant

const Variant& VariantSource(const TConvertInfo& info) {
  return TConverterHelpers::VariantObjectInSlot(info.Source)->Value();
}

// Runs a conversion of the variant routines; false when it raised the
// conversion errors that a value that does not convert gives.
template <class TConversion>
bool TryConvert(TConversion convert) {
  // Just these three exception types count as "does not convert"; anything else, such as a failed
  // allocation, passes through to the converter's caller.
  try {
    convert();
    return true;
  } catch (const EVariantError&) {
  } catch (const EConvertError&) {
  } catch (const ERangeError&) {
  }
  return false;
}

// Through the 32-bit (or, for UInt32, 64-bit) conversion, then the range of
// the destination with its clamped substitute.
template <class TFit>
TConvertStatus VariantToInteger(TConvertInfo& info, bool wide, TFit fit, size_t size) {
  // There are two separate failures. An exception from the variant gives csInvalidIntegerValue and
  // a zero substitute, while a number that converts but does not fit gets its status and
  // substitute from fit. For an Int8 destination, 300 passes ToInt32 and is then found outside
  // -128..127 by fit.
  int64_t value = 0;
  const Variant& source = VariantSource(info);
  if (!TryConvert([&] { value = wide ? source.ToInt64() : source.ToInt32(); })) {
    // size is the width of the destination type, not of the int64_t used in between, so zeroing
    // cannot spill into the neighbouring field.
    if (info.IgnoreConvertErrors) std::memset(info.Dest, 0, size);
    return csInvalidIntegerValue;
  }
  return fit(value, info.Dest, info.IgnoreConvertErrors);
}

// Converts into a local first, so an exception leaves the destination untouched unless errors are
// ignored. The failure status is returned even when the zero substitute was written, so the caller
// still learns of it.
template <class T, class TConversion>
TConvertStatus VariantToValue(TConvertInfo& info, TConvertStatus failure, TConversion convert) {
  T value{};
  if (!TryConvert([&] { value = convert(VariantSource(info)); })) {
    if (info.IgnoreConvertErrors) WriteValue<T>(info.Dest, T{});
    return failure;
  }
  WriteValue<T>(info.Dest, value);
  return csSuccess;
}

// The raw bytes of a variant by its kind: numbers as stored, strings with
// their terminator, a byte array's data. Empty and Null have none (success);
// other kinds have none either and give csInvalidDataMapping. Only byte
// arrays give their data: the elements of other arrays are variants, whose
// memory is no value (MiscConvertersTest.VariantRawBytes).
TConvertStatus GetVariantBuffer(const Variant& value, std::vector<uint8_t>& bytes) {
  // The static type of the argument decides how many bytes come out, so the casts at the calls
  // below set the length of the result. A uint32_t of 5 gives 05 00 00 00.
  auto put = [&bytes]<class T>(T v) {
    bytes.assign(sizeof v, 0);
    WriteLE<T>(ByteSpan(bytes), 0, v);
  };
  // Paths that add nothing must leave the vector empty, because VariantToBinary recognises "no
  // bytes" by that and not by the status.
  bytes.clear();
  const TVarType type = value.VType();
  // varArray is a flag combined with the element type, so arrays are sorted out before the switch,
  // whose cases name plain types.
  if (type & varArray) {
    if (type != (varArray | varByte)) return csInvalidDataMapping;
    // Both bounds are inclusive: 0..3 holds 4 bytes. An empty array has a high bound one below its
    // low bound, which gives 0 and leaves the result empty with csSuccess.
    const int count = value.HighBound(1) - value.LowBound(1) + 1;
    const auto* data = static_cast<const uint8_t*>(value.Data());
    if (count > 0) bytes.assign(data, data + count);
    return csSuccess;
  }
  switch (type) {
    case varEmpty:
    case varNull:
      return csSuccess;
    case varSmallint:
    case varWord:
      // The cast keeps the low 16 bits, which is the stored pattern for the signed and the
      // unsigned kind alike: a varSmallint of -1 and a varWord of 65535 both give FF FF.
      put(static_cast<uint16_t>(value.ToInt64()));
      return csSuccess;
    case varInteger:
    case varLongWord:
      // As for 16 bits: going through int64_t holds the full range of both kinds, and a varInteger
      // of -2 gives FE FF FF FF.
      put(static_cast<uint32_t>(value.ToInt64()));
      return csSuccess;
    case varSingle:
      put(value.ToSingle());
      return csSuccess;
    case varDouble:
      put(value.ToDouble());
      return csSuccess;
    case varDate:
      put(value.ToDateTime());
      return csSuccess;
    case varCurrency:
      put(value.ToCurrency().Raw());
      return csSuccess;
    case varInt64:
      put(value.ToInt64());
      return csSuccess;
    // Kept apart from varInt64 because values above the int64_t maximum have no signed counterpart
    // to pass through.
    case varUInt64:
      put(value.ToUInt64());
      return csSuccess;
    case varBoolean:
      // A variant Boolean is the 16-bit -1 or 0; its first byte is taken.
      bytes.assign(1, value.ToBoolean() ? 0xFF : 0x00);
      return csSuccess;
    case varShortInt:
    case varByte:
      bytes.assign(1, static_cast<uint8_t>(value.ToInt64()));
      return csSuccess;
    case varOleStr:
    case varUString: {
      const std::u16string text = value.ToUnicodeString();
      // Two bytes for each UTF-16 unit and two for the terminator, which assign has already
      // zeroed: "AB" gives 41 00 42 00 00 00.
      bytes.assign(2 * text.size() + 2, 0);
      for (size_t i = 0; i < text.size(); ++i) WriteLE16(ByteSpan(bytes), 2 * i, text[i]);
      return csSuccess;
    }
    case varString: {
      const AnsiString text = value.ToAnsiString();
      // Copied by range rather than as a C string, so zero characters inside the text are kept;
      // the terminator is then added as one more byte.
      bytes.assign(text.begin(), text.end());
      bytes.push_back(0);
      return csSuccess;
    }
    default:
      return csInvalidDataMapping;
  }
}

// The raw bytes from SourceOffset through a byte writer; without bytes
// nothing is written and DestLen becomes DestOffset.
template <class TWrite>
TConvertStatus VariantToBinary(TConvertInfo& info, TWrite write) {
  std::vector<uint8_t> bytes;
  const TConvertStatus status = GetVariantBuffer(VariantSource(info), bytes);
  // Reached with csSuccess for Empty, Null and an empty byte array, and with csInvalidDataMapping
  // for unsupported kinds. DestLen is set in both cases, and IgnoreConvertErrors plays no part.
  if (bytes.empty()) {
    info.DestLen = info.DestOffset;
    return status;
  }
  // This is the full byte count, not reduced by SourceOffset, which the lambdas hand to the writer
  // separately. It has to be stored before the call, since they read it from info.
  info.SourceLen = static_cast<int>(bytes.size());
  return write(bytes.data());
}

// The variant's text (or, when it has none, an empty text with errors
// ignored) through a text writer.
template <class TText, class TConversion, class TWrite>
TConvertStatus VariantToText(TConvertInfo& info, TConversion convert, TWrite write) {
  // Owns the characters that write receives through c_str(), so it has to outlive that call.
  TText text;
  TConvertStatus status = csSuccess;
  if (!TryConvert([&] { text = convert(VariantSource(info)); })) {
    status = csInvalidDataMapping;
    if (!info.IgnoreConvertErrors) return status;
    text.clear();
  }
  const TConvertStatus written = write(text.c_str());
  // A failed conversion outranks the writer's result: even if the empty substitute was written
  // without trouble, the caller gets csInvalidDataMapping.
  return status != csSuccess ? status : written;
}

}  // namespace

// ---------------------------------------------------------------------------
// Boolean

TConvertStatus TMiscConverters::BoolToInt8(TConvertInfo& i) { return BoolToNumber<int8_t>(i); }
TConvertStatus TMiscConverters::BoolToUInt8(TConvertInfo& i) { return BoolToNumber<uint8_t>(i); }
TConvertStatus TMiscConverters::BoolToInt16(TConvertInfo& i) { return BoolToNumber<int16_t>(i); }
TConvertStatus TMiscConverters::BoolToUInt16(TConvertInfo& i) { return BoolToNumber<uint16_t>(i); }
TConvertStatus TMiscConverters::BoolToInt32(TConvertInfo& i) { return BoolToNumber<int32_t>(i); }
TConvertStatus TMiscConverters::BoolToUInt32(TConvertInfo& i) { return BoolToNumber<uint32_t>(i); }
TConvertStatus TMiscConverters::BoolToInt64(TConvertInfo& i) { return BoolToNumber<int64_t>(i); }
TConvertStatus TMiscConverters::BoolToUInt64(TConvertInfo& i) { return BoolToNumber<uint64_t>(i); }
TConvertStatus TMiscConverters::BoolToSingle(TConvertInfo& i) { return BoolToNumber<float>(i); }
TConvertStatus TMiscConverters::BoolToFloat(TConvertInfo& i) { return BoolToNumber<double>(i); }

TConvertStatus TMiscConverters::BoolToExtended(TConvertInfo& info) {
  const long double value = BoolSource(info) ? 1.0L : 0.0L;
  // Copies 10 bytes rather than sizeof(long double), which is usually 12 or 16 with padding and
  // would overrun the field. This relies on long double being the 80-bit x87 type, whose value
  // bytes come first.
  std::memcpy(info.Dest, &value, kExtendedSize);
  return csSuccess;
}

TConvertStatus TMiscConverters::BoolToBCD(TConvertInfo& info) {
  // The value is passed as an integer scaled by 10000, four decimal places, so 10000 stands for
  // 1.0000. Precision and scale of the destination are then applied by the fit.
  return FitBCDToScale(BoolSource(info) ? 10000 : 0, info.Dest, info.DestLen, info.DestScale,
                       info.IgnoreConvertErrors);
}

TConvertStatus TMiscConverters::BoolToFMTBCD(TConvertInfo& info) {
  return FitFMTBCD(Int64ToBcd(BoolSource(info) ? 1 : 0), info.Dest, info.DestLen, info.DestScale,
                   info.IgnoreConvertErrors);
}

TConvertStatus TMiscConverters::BoolToAStr(TConvertInfo& info) {
  const std::string text = BoolToString(BoolSource(info) ? 1 : 0);
  // Replaces any length the caller set for the source, since the text passed on is a new
  // zero-terminated one and not the source itself.
  info.SourceLen = -1;
  // Both offsets are 0 here, so SourceOffset and DestOffset of the record have no effect on
  // Boolean text.
  return AsOverflow(WriteAStr(text.c_str(), 0, info.SourceLen, info.Dest, 0, info.DestLen,
                              info.IgnoreConvertErrors));
}

TConvertStatus TMiscConverters::BoolToExtAStr(TConvertInfo& info) {
  const std::string text = BoolToString(BoolSource(info) ? 1 : 0);
  info.SourceLen = -1;
  return AsOverflow(WriteExtAStr(info.StringHeap, text.c_str(), 0, info.SourceLen, info.Dest, 0,
                                 info.DestLen, info.IgnoreConvertErrors));
}

TConvertStatus TMiscConverters::BoolToWStr(TConvertInfo& info) {
  // The text is made as ANSI and then widened, so both character widths show the same words.
  const std::u16string text = AnsiToWide(BoolToString(BoolSource(info) ? 1 : 0));
  info.SourceLen = -1;
  return AsOverflow(WriteWStr(text.c_str(), 0, info.SourceLen, info.Dest, 0, info.DestLen,
                              info.IgnoreConvertErrors));
}

TConvertStatus TMiscConverters::BoolToExtWStr(TConvertInfo& info) {
  const std::u16string text = AnsiToWide(BoolToString(BoolSource(info) ? 1 : 0));
  info.SourceLen = -1;
  return AsOverflow(WriteExtWStr(info.StringHeap, text.c_str(), 0, info.SourceLen, info.Dest, 0,
                                 info.DestLen, info.IgnoreConvertErrors));
}

TConvertStatus TMiscConverters::BoolToBytes(TConvertInfo& info) {
  // info.SourceLen is already 2 when this lambda runs, because BoolToBinary sets it just before
  // the call.
  return BoolToBinary(info, [&](const uint8_t* bytes, int& destLen) {
    return WriteBufToBytes(bytes, 0, info.SourceLen, info.Dest, 0, destLen,
                           info.IgnoreConvertErrors);
  });
}

TConvertStatus TMiscConverters::BoolToVarBytes(TConvertInfo& info) {
  return BoolToBinary(info, [&](const uint8_t* bytes, int& destLen) {
    return WriteBufToVarBytes(bytes, 0, info.SourceLen, info.Dest, 0, destLen,
                              info.IgnoreConvertErrors);
  });
}

TConvertStatus TMiscConverters::BoolToExtVarBytes(TConvertInfo& info) {
  return BoolToBinary(info, [&](const uint8_t* bytes, int& destLen) {
    return WriteBufToExtVarBytes(info.StringHeap, bytes, 0, info.SourceLen, info.Dest, 0, destLen,
                                 info.IgnoreConvertErrors);
  });
}

TConvertStatus TMiscConverters::BoolToBlob(TConvertInfo& info) {
  return BoolToBinary(info, [&](const uint8_t* bytes, int& destLen) {
    return TBlobConverters::WriteBufToBlob(bytes, 0, info.SourceLen, info.Dest, 0, destLen,
                                           info.IgnoreConvertErrors);
  });
}

TConvertStatus TMiscConverters::BoolToVariant(TConvertInfo& info) {
  // The slot's address is read, not replaced: Dest must already hold a valid TVariantObject, and
  // the value goes into that object.
  TConverterHelpers::VariantObjectInSlot(info.Dest)->SetValue(Variant(BoolSource(info)));
  return csSuccess;
}

// ---------------------------------------------------------------------------
// GUID

TConvertStatus TMiscConverters::GuidToAStr(TConvertInfo& info) {
  // The source is text already, so it is handed over in place with the caller's offsets and
  // length, which allows a part of it to be copied.
  return WriteAStr(GuidSource(info), info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                   info.DestLen, info.IgnoreConvertErrors);
}

TConvertStatus TMiscConverters::GuidToExtAStr(TConvertInfo& info) {
  return WriteExtAStr(info.StringHeap, GuidSource(info), info.SourceOffset, info.SourceLen,
                      info.Dest, info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
}

TConvertStatus TMiscConverters::GuidToWStr(TConvertInfo& info) {
  // The whole text is widened up to its zero byte and written from its start, so SourceOffset is
  // not used here; DestOffset still is.
  const std::u16string text = AnsiToWide(GuidSource(info));
  info.SourceLen = -1;
  return WriteWStr(text.c_str(), 0, info.SourceLen, info.Dest, info.DestOffset, info.DestLen,
                   info.IgnoreConvertErrors);
}

TConvertStatus TMiscConverters::GuidToExtWStr(TConvertInfo& info) {
  const std::u16string text = AnsiToWide(GuidSource(info));
  info.SourceLen = -1;
  return WriteExtWStr(info.StringHeap, text.c_str(), 0, info.SourceLen, info.Dest, info.DestOffset,
                      info.DestLen, info.IgnoreConvertErrors);
}

TConvertStatus TMiscConverters::GuidToBytes(TConvertInfo& info) {
  // DestLen goes in by value and is not updated: after success it still tells the room, not the 16
  // bytes written. The offsets are not used.
  return GuidTextToBytes(GuidSource(info), info.Dest, info.DestLen, info.IgnoreConvertErrors);
}

TConvertStatus TMiscConverters::GuidToVarBytes(TConvertInfo& info) {
  // The field starts with a 16-bit length and the data follows at byte 2. DestLen counts the data
  // alone, so the field needs 2 bytes more than DestLen.
  const TConvertStatus status =
      GuidTextToBytes(GuidSource(info), static_cast<char*>(info.Dest) + sizeof(uint16_t),
                      info.DestLen, info.IgnoreConvertErrors);
  // The prefix is written last, once the outcome is known: 16 for a decoded GUID, 0 for the
  // substitute. With errors not ignored, neither prefix nor data is touched.
  if (status == csSuccess)
    WriteValue<uint16_t>(info.Dest, kGuidBytes);
  else if (info.IgnoreConvertErrors)
    WriteValue<uint16_t>(info.Dest, 0);
  return status;
}

TConvertStatus TMiscConverters::GuidToExtVarBytes(TConvertInfo& info) {
  uint8_t bytes[kGuidBytes];
  // The status can be dropped because the one failure of GuidTextToBytes is too little room, and
  // the local buffer has exactly the 16 bytes. Limits of the real destination are left to the
  // writer below.
  GuidTextToBytes(GuidSource(info), bytes, kGuidBytes, false);
  int sourceLen = kGuidBytes;
  return WriteBufToExtVarBytes(info.StringHeap, bytes, 0, sourceLen, info.Dest, 0, info.DestLen,
                               info.IgnoreConvertErrors);
}

// ---------------------------------------------------------------------------
// Variant

TConvertStatus TMiscConverters::VariantToInt8(TConvertInfo& info) {
  return VariantToInteger(info, false, FitInt64ToInt8, sizeof(int8_t));
}
TConvertStatus TMiscConverters::VariantToUInt8(TConvertInfo& info) {
  return VariantToInteger(info, false, FitInt64ToUInt8, sizeof(uint8_t));
}
TConvertStatus TMiscConverters::VariantToInt16(TConvertInfo& info) {
  return VariantToInteger(info, false, FitInt64ToInt16, sizeof(int16_t));
}
TConvertStatus TMiscConverters::VariantToUInt16(TConvertInfo& info) {
  return VariantToInteger(info, false, FitInt64ToUInt16, sizeof(uint16_t));
}
TConvertStatus TMiscConverters::VariantToInt32(TConvertInfo& info) {
  return VariantToInteger(info, false, FitInt64ToInt32, sizeof(int32_t));
}
TConvertStatus TMiscConverters::VariantToUInt32(TConvertInfo& info) {
  // Needs the wide conversion: 3000000000 is a valid UInt32 but exceeds the 32-bit signed maximum
  // of 2147483647, so ToInt32 could not return it.
  return VariantToInteger(info, true, FitInt64ToUInt32, sizeof(uint32_t));
}

TConvertStatus TMiscConverters::VariantToInt64(TConvertInfo& info) {
  // No fit step follows, as the conversion already yields the destination type; a value out of
  // range has to show up as an exception from ToInt64.
  return VariantToValue<int64_t>(info, csInvalidIntegerValue,
                                 [](const Variant& v) { return v.ToInt64(); });
}
TConvertStatus TMiscConverters::VariantToUInt64(TConvertInfo& info) {
  return VariantToValue<uint64_t>(info, csInvalidIntegerValue,
                                  [](const Variant& v) { return v.ToUInt64(); });
}
TConvertStatus TMiscConverters::VariantToSingle(TConvertInfo& info) {
  return VariantToValue<float>(info, csInvalidNumericValue,
                               [](const Variant& v) { return v.ToSingle(); });
}
TConvertStatus TMiscConverters::VariantToFloat(TConvertInfo& info) {
  return VariantToValue<double>(info, csInvalidNumericValue,
                                [](const Variant& v) { return v.ToDouble(); });
}

TConvertStatus TMiscConverters::VariantToExtended(TConvertInfo& info) {
  // Not routed through VariantToValue, because the destination takes 10 bytes and not a whole long
  // double. The failure behaviour is the same: zero is written when errors are ignored, and the
  // status is returned either way.
  long double value = 0;
  const bool converted = TryConvert([&] { value = VariantSource(info).ToExtended(); });
  if (!converted && !info.IgnoreConvertErrors) return csInvalidNumericValue;
  if (!converted) value = 0;
  std::memcpy(info.Dest, &value, kExtendedSize);
  return converted ? csSuccess : csInvalidNumericValue;
}

TConvertStatus TMiscConverters::VariantToBCD(TConvertInfo& info) {
  long double value = 0;
  if (!TryConvert([&] { value = VariantSource(info).ToExtended(); })) {
    // The substitute is an 8-byte zero, matching the 64-bit scaled integer this destination holds,
    // whereas VariantToFMTBCD has to write a complete TBcd record.
    if (info.IgnoreConvertErrors) WriteValue<int64_t>(info.Dest, 0);
    return csInvalidNumericValue;
  }
  return ExtendedToBCDValue(value, info.Dest, info.DestLen, info.DestScale,
                            info.IgnoreConvertErrors);
}

TConvertStatus TMiscConverters::VariantToFMTBCD(TConvertInfo& info) {
  long double value = 0;
  if (!TryConvert([&] { value = VariantSource(info).ToExtended(); })) {
    if (info.IgnoreConvertErrors) WriteValue(info.Dest, ZeroDecimal());
    return csInvalidNumericValue;
  }
  // The general text (15 significant digits) read as a decimal.
  TBcd decimal;
  // Going through text keeps binary noise out of the decimal: 0.1 has no exact binary form, but
  // its 15-digit text is "0.1" and parses to exactly that. Text that is no decimal gives
  // csValueOutOfRange, as opposed to csInvalidNumericValue for a variant that did not convert.
  if (!TryStrToBcd(FloatToStr(value), decimal)) {
    if (info.IgnoreConvertErrors) WriteValue(info.Dest, ZeroDecimal());
    return csValueOutOfRange;
  }
  return FitFMTBCD(decimal, info.Dest, info.DestLen, info.DestScale, info.IgnoreConvertErrors);
}

TConvertStatus TMiscConverters::VariantToBool(TConvertInfo& info) {
  return VariantToValue<int16_t>(info, csInvalidBooleanValue, [](const Variant& v) {
    // True is stored as -1 here, while BoolToNumber gives 1. Readers should test for nonzero, as
    // BoolSource does, and not compare with 1.
    return static_cast<int16_t>(v.ToBoolean() ? -1 : 0);
  });
}

TConvertStatus TMiscConverters::VariantToDate(TConvertInfo& info) {
  TTimeStamp stamp;
  if (!TryConvert([&] { stamp = DateTimeToTimeStamp(VariantSource(info).ToDateTime()); })) {
    if (info.IgnoreConvertErrors) WriteValue<int32_t>(info.Dest, 0);
    return csInvalidDateTimeValue;
  }
  // A time of day is lost: the day is written only with errors ignored.
  const TConvertStatus status = stamp.Time != 0 ? csDataTruncated : csSuccess;
  // stamp.Time is in milliseconds since midnight, so a variant holding noon has 43200000 there:
  // the status is csDataTruncated, and the day is stored just when errors are ignored.
  if (status == csSuccess || info.IgnoreConvertErrors) WriteValue<int32_t>(info.Dest, stamp.Date);
  return status;
}

TConvertStatus TMiscConverters::VariantToTime(TConvertInfo& info) {
  TTimeStamp stamp;
  // A pure time still has a day in its stamp: 0.5 is noon of the TDateTime day zero, whose stamp
  // date is DateDelta, so that date counts as none. 1.5 falls on the day after and is reported as
  // truncated.
  if (!TryConvert([&] { stamp = DateTimeToTimeStamp(VariantSource(info).ToDateTime()); })) {
    if (info.IgnoreConvertErrors) WriteValue<int32_t>(info.Dest, 0);
    return csInvalidDateTimeValue;
  }
  // A date part is lost: the time is written only with errors ignored.
  const TConvertStatus status =
      stamp.Date != 0 && stamp.Date != DateDelta ? csDataTruncated : csSuccess;
  if (status == csSuccess || info.IgnoreConvertErrors) WriteValue<int32_t>(info.Dest, stamp.Time);
  return status;
}

TConvertStatus TMiscConverters::VariantToDateTime(TConvertInfo& info) {
  return VariantToValue<double>(info, csInvalidDateTimeValue, [](const Variant& v) {
    // The destination holds milliseconds as a double, counted from the origin of TTimeStamp and
    // not of TDateTime, hence the detour through the stamp. The substitute on failure is plain
    // 0.0.
    return TimeStampToMSecs(DateTimeToTimeStamp(v.ToDateTime()));
  });
}

TConvertStatus TMiscConverters::VariantToSQLTimeStamp(TConvertInfo& info) {
  TSQLTimeStamp stamp;
  if (!TryConvert([&] { stamp = DateTimeToSQLTimeStamp(VariantSource(info).ToDateTime()); })) {
    // The substitute is the timestamp of TDateTime 0, a real calendar date, rather than a zeroed
    // record; VariantToValue would write the latter.
    if (info.IgnoreConvertErrors) WriteValue(info.Dest, DateTimeToSQLTimeStamp(0));
    return csInvalidDateTimeValue;
  }
  WriteValue(info.Dest, stamp);
  return csSuccess;
}

TConvertStatus TMiscConverters::VariantToAStr(TConvertInfo& info) {
  return VariantToText<AnsiString>(
      info, [](const Variant& v) { return v.ToAnsiString(); },
      [&](const char* text) {
        // Offsets and lengths come from the caller's record, so a part of the text can be
        // requested, and a truncation is returned as csStringTruncated.
        return WriteAStr(text, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                         info.DestLen, info.IgnoreConvertErrors);
      });
}

TConvertStatus TMiscConverters::VariantToExtAStr(TConvertInfo& info) {
  return VariantToText<AnsiString>(
      info, [](const Variant& v) { return v.ToAnsiString(); },
      [&](const char* text) {
        return WriteExtAStr(info.StringHeap, text, info.SourceOffset, info.SourceLen, info.Dest,
                            info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
      });
}

TConvertStatus TMiscConverters::VariantToWStr(TConvertInfo& info) {
  // Uses the variant's Unicode conversion directly instead of widening its ANSI text, so
  // characters outside the ANSI code page are not lost on the way.
  return VariantToText<std::u16string>(
      info, [](const Variant& v) { return v.ToUnicodeString(); },
      [&](const char16_t* text) {
        return WriteWStr(text, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                         info.DestLen, info.IgnoreConvertErrors);
      });
}

TConvertStatus TMiscConverters::VariantToExtWStr(TConvertInfo& info) {
  return VariantToText<std::u16string>(
      info, [](const Variant& v) { return v.ToUnicodeString(); },
      [&](const char16_t* text) {
        return WriteExtWStr(info.StringHeap, text, info.SourceOffset, info.SourceLen, info.Dest,
                            info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
      });
}

TConvertStatus TMiscConverters::VariantToBytes(TConvertInfo& info) {
  return VariantToBinary(info, [&](const uint8_t* bytes) {
    // SourceLen is read when the lambda runs, after VariantToBinary has stored the byte count.
    // Unlike for Boolean sources, info.DestLen itself is passed, not a copy.
    return WriteBufToBytes(bytes, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                           info.DestLen, info.IgnoreConvertErrors);
  });
}

TConvertStatus TMiscConverters::VariantToVarBytes(TConvertInfo& info) {
  return VariantToBinary(info, [&](const uint8_t* bytes) {
    return WriteBufToVarBytes(bytes, info.SourceOffset, info.SourceLen, info.Dest, info.DestOffset,
                              info.DestLen, info.IgnoreConvertErrors);
  });
}

TConvertStatus TMiscConverters::VariantToExtVarBytes(TConvertInfo& info) {
  return VariantToBinary(info, [&](const uint8_t* bytes) {
    return WriteBufToExtVarBytes(info.StringHeap, bytes, info.SourceOffset, info.SourceLen,
                                 info.Dest, info.DestOffset, info.DestLen,
                                 info.IgnoreConvertErrors);
  });
}

TConvertStatus TMiscConverters::VariantToBlob(TConvertInfo& info) {
  return VariantToBinary(info, [&](const uint8_t* bytes) {
    // Not reached for Empty or Null: VariantToBinary returns before calling the writer, so the
    // blob object keeps its content and DestLen alone changes.
    return TBlobConverters::WriteBufToBlob(bytes, info.SourceOffset, info.SourceLen, info.Dest,
                                           info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
  });
}

}  // namespace vex
