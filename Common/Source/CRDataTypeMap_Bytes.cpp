// The converters of the binary sources dtBytes, dtVarBytes and dtExtVarBytes.
// Every destination has one rule for the three sources; the sources differ
// only in where their data and length are found.
#include <algorithm>
#include <cstring>
#include <string>

#include "ByteOrder.h"
#include "CRDataTypeMap_Blob.h"
#include "CRDataTypeMap_Bytes.h"
#include "MemUtils.h"

namespace vex {

namespace {

// The data and length of a binary source value.
struct TBinarySource {
  const uint8_t* Data;
  int Length;
};

// Where an empty heap slot points, so that offsets never apply to nil.
constexpr uint8_t kNoData[1] = {0};

// dtBytes: the data at Source, the field length in SourceLen.
TBinarySource BytesSource(const TConvertInfo& info) {
  return {static_cast<const uint8_t*>(info.Source), std::max(info.SourceLen, 0)};
}

// Variable binary layout (dtVarBytes in the record, dtExtVarBytes in a heap
// buffer):
//   offset size  field
//        0    2  length of the data in bytes, unsigned, host order
//        2    n  data
// The word is read unsigned: a signed read made 32768 and above negative
// copy counts (BytesConvertersTest.LengthWordsAreUnsigned).
constexpr size_t kVarBytesDataAt = sizeof(uint16_t);

TBinarySource VarBytesLayout(const void* start) {
  uint16_t length;
  std::memcpy(&length, start, sizeof length);
  return {static_cast<const uint8_t*>(start) + kVarBytesDataAt, length};
}

TBinarySource VarBytesSource(const TConvertInfo& info) { return VarBytesLayout(info.Source); }

// dtExtVarBytes: the slot at Source holds the heap buffer's address. Read
// into a local pointer: Source stays the caller's, and an empty slot is a
// value of length 0 (BytesConvertersTest.ExtVarBytesDatesKeepTheSource).
TBinarySource ExtVarBytesSource(const TConvertInfo& info) {
  void* buffer;
  std::memcpy(&buffer, info.Source, sizeof buffer);
  if (buffer == nullptr) return {kNoData, 0};
  return VarBytesLayout(buffer);
}

// ---- Rules by destination ----

template <Word kDestType>
TConvertStatus ToFixed(TBinarySource source, TConvertInfo& info) {
  return TBlobConverters::StoreBinaryValue(source.Data, source.Length, kDestType,
                                           csInvalidBinaryValue, false, info);
}

// The source's bytes up to the first zero byte.
AnsiString AnsiTextOf(TBinarySource source) {
  const auto* text = reinterpret_cast<const char*>(source.Data);
  return AnsiString(text, strnlen(text, static_cast<size_t>(source.Length)));
}

// The source's bytes as UTF-16 code units, low byte first, up to the first
// zero unit; an odd last byte is dropped.
std::u16string WideTextOf(TBinarySource source) {
  std::u16string text;
  for (int i = 0; i + 1 < source.Length; i += 2) {
    const auto unit = static_cast<char16_t>(ReadLE16(
        ByteSpan(source.Data, static_cast<size_t>(source.Length)), static_cast<size_t>(i)));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

TConvertStatus ToAStr(TBinarySource source, TConvertInfo& info) {
  const AnsiString text = AnsiTextOf(source);
  return TConverterHelpers::WriteAStr(text.c_str(), info.SourceOffset, info.SourceLen, info.Dest,
                                      info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
}

TConvertStatus ToExtAStr(TBinarySource source, TConvertInfo& info) {
  const AnsiString text = AnsiTextOf(source);
  return TConverterHelpers::WriteExtAStr(info.StringHeap, text.c_str(), info.SourceOffset,
                                         info.SourceLen, info.Dest, info.DestOffset, info.DestLen,
                                         info.IgnoreConvertErrors);
}

TConvertStatus ToWStr(TBinarySource source, TConvertInfo& info) {
  const std::u16string text = WideTextOf(source);
  return TConverterHelpers::WriteWStr(text.c_str(), info.SourceOffset, info.SourceLen, info.Dest,
                                      info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
}

TConvertStatus ToExtWStr(TBinarySource source, TConvertInfo& info) {
  const std::u16string text = WideTextOf(source);
  return TConverterHelpers::WriteExtWStr(info.StringHeap, text.c_str(), info.SourceOffset,
                                         info.SourceLen, info.Dest, info.DestOffset, info.DestLen,
                                         info.IgnoreConvertErrors);
}

TConvertStatus ToBytes(TBinarySource source, TConvertInfo& info) {
  info.SourceLen = source.Length;
  return TConverterHelpers::WriteBufToBytes(source.Data, info.SourceOffset, info.SourceLen,
                                            info.Dest, info.DestOffset, info.DestLen,
                                            info.IgnoreConvertErrors);
}

TConvertStatus ToVarBytes(TBinarySource source, TConvertInfo& info) {
  info.SourceLen = source.Length;
  return TConverterHelpers::WriteBufToVarBytes(source.Data, info.SourceOffset, info.SourceLen,
                                               info.Dest, info.DestOffset, info.DestLen,
                                               info.IgnoreConvertErrors);
}

TConvertStatus ToExtVarBytes(TBinarySource source, TConvertInfo& info) {
  info.SourceLen = source.Length;
  return TConverterHelpers::WriteBufToExtVarBytes(info.StringHeap, source.Data, info.SourceOffset,
                                                  info.SourceLen, info.Dest, info.DestOffset,
                                                  info.DestLen, info.IgnoreConvertErrors);
}

TConvertStatus ToBlob(TBinarySource source, TConvertInfo& info) {
  info.SourceLen = source.Length;
  return TBlobConverters::WriteBufToBlob(source.Data, info.SourceOffset, info.SourceLen, info.Dest,
                                         info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
}

TConvertStatus ToVariant(TBinarySource source, TConvertInfo& info) {
  info.SourceLen = source.Length - info.SourceOffset;
  const int count = std::max(info.SourceLen, 0);
  const uint8_t* from = count > 0 ? source.Data + info.SourceOffset : kNoData;
  TConverterHelpers::VariantObjectInSlot(info.Dest)->SetValue(
      VarByteArrayOf(from, static_cast<size_t>(count)));
  return csSuccess;
}

// A GUID is 16 bytes; its text shows them in stored order (not in the field
// order of a GUID structure), grouped 4-2-2-2-6 bytes.
constexpr int kGuidBytes = 16;
constexpr int kGuidTextLength = 38;

TConvertStatus ToGuid(TBinarySource source, TConvertInfo& info) {
  TConvertStatus status = csSuccess;
  AnsiString text;
  if (source.Length == kGuidBytes) {
    char hex[2 * kGuidBytes];
    BytesToHexAnsi(source.Data, hex, kGuidBytes);
    const std::string_view digits(hex, sizeof hex);
    text = "{" + AnsiString(digits.substr(0, 8)) + "-" + AnsiString(digits.substr(8, 4)) + "-" +
           AnsiString(digits.substr(12, 4)) + "-" + AnsiString(digits.substr(16, 4)) + "-" +
           AnsiString(digits.substr(20, 12)) + "}";
  } else {
    status = csInvalidGUIDValue;
    if (!info.IgnoreConvertErrors) return status;
    text = "{00000000-0000-0000-0000-000000000000}";
  }
  info.DestLen = kGuidTextLength;
  const TConvertStatus written = TConverterHelpers::WriteStringToAStr(
      text, info.SourceLen, info.Dest, info.DestLen, info.IgnoreConvertErrors);
  return status != csSuccess ? status : written;
}

}  // namespace

// The three members of one destination.
#define VEX_BINARY_SOURCE_CONVERTERS(Dest, rule)                                    \
  TConvertStatus TBytesConverters::BytesTo##Dest(TConvertInfo& convertInfo) {       \
    return rule(BytesSource(convertInfo), convertInfo);                             \
  }                                                                                 \
  TConvertStatus TBytesConverters::VarBytesTo##Dest(TConvertInfo& convertInfo) {    \
    return rule(VarBytesSource(convertInfo), convertInfo);                          \
  }                                                                                 \
  TConvertStatus TBytesConverters::ExtVarBytesTo##Dest(TConvertInfo& convertInfo) { \
    return rule(ExtVarBytesSource(convertInfo), convertInfo);                       \
  }

VEX_BINARY_SOURCE_CONVERTERS(Int8, ToFixed<dtInt8>)
VEX_BINARY_SOURCE_CONVERTERS(UInt8, ToFixed<dtUInt8>)
VEX_BINARY_SOURCE_CONVERTERS(Int16, ToFixed<dtInt16>)
VEX_BINARY_SOURCE_CONVERTERS(UInt16, ToFixed<dtUInt16>)
VEX_BINARY_SOURCE_CONVERTERS(Int32, ToFixed<dtInt32>)
VEX_BINARY_SOURCE_CONVERTERS(UInt32, ToFixed<dtUInt32>)
VEX_BINARY_SOURCE_CONVERTERS(Int64, ToFixed<dtInt64>)
VEX_BINARY_SOURCE_CONVERTERS(UInt64, ToFixed<dtUInt64>)
VEX_BINARY_SOURCE_CONVERTERS(Single, ToFixed<dtSingle>)
VEX_BINARY_SOURCE_CONVERTERS(Float, ToFixed<dtFloat>)
VEX_BINARY_SOURCE_CONVERTERS(Extended, ToFixed<dtExtended>)
VEX_BINARY_SOURCE_CONVERTERS(BCD, ToFixed<dtBCD>)
VEX_BINARY_SOURCE_CONVERTERS(FMTBCD, ToFixed<dtFMTBCD>)
VEX_BINARY_SOURCE_CONVERTERS(Bool, ToFixed<dtBool>)
VEX_BINARY_SOURCE_CONVERTERS(Date, ToFixed<dtDate>)
VEX_BINARY_SOURCE_CONVERTERS(Time, ToFixed<dtTime>)
VEX_BINARY_SOURCE_CONVERTERS(DateTime, ToFixed<dtDateTime>)
VEX_BINARY_SOURCE_CONVERTERS(SQLTimeStamp, ToFixed<dtSQLTimeStamp>)
VEX_BINARY_SOURCE_CONVERTERS(AStr, ToAStr)
VEX_BINARY_SOURCE_CONVERTERS(ExtAStr, ToExtAStr)
VEX_BINARY_SOURCE_CONVERTERS(WStr, ToWStr)
VEX_BINARY_SOURCE_CONVERTERS(ExtWStr, ToExtWStr)
VEX_BINARY_SOURCE_CONVERTERS(Bytes, ToBytes)
VEX_BINARY_SOURCE_CONVERTERS(VarBytes, ToVarBytes)
VEX_BINARY_SOURCE_CONVERTERS(ExtVarBytes, ToExtVarBytes)
VEX_BINARY_SOURCE_CONVERTERS(Blob, ToBlob)
VEX_BINARY_SOURCE_CONVERTERS(Variant, ToVariant)
VEX_BINARY_SOURCE_CONVERTERS(Guid, ToGuid)

#undef VEX_BINARY_SOURCE_CONVERTERS

}  // namespace vex
