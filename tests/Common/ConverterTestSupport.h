// ConverterTestSupport: calls one value converter on byte buffers and hands
// back its status and every byte of the destination; the checks and case
// tables the converter tests share.
//
// Source and destination are separate heap blocks of exactly the sizes the
// case gives, so AddressSanitizer sees a converter that reads or writes past
// them. The destination starts filled with kUntouched (after any initial
// bytes the case gives), so a failing converter that must write nothing shows
// up as an untouched buffer. A fixture object owns a string heap for the
// converters of heap types; it outlives the results read from it. Heap and
// variant destinations read the slot before writing it: give them DestInit
// NilSlot(), a heap buffer's address or a TVariantDestination's Slot().
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "CRDataConverters.h"
#include "CRDataTypeMap.h"
#include "FMTBcd.h"
#include "MemData.h"
#include "SharedRef.h"

namespace vex {

// Status names in test messages instead of a raw byte.
inline const char* ConvertStatusName(TConvertStatus status) {
  static const char* const names[kConvertStatusCount] = {"csSuccess",
                                                         "csBinaryTruncated",
                                                         "csStringTruncated",
                                                         "csDataTruncated",
                                                         "csFractionTruncated",
                                                         "csInvalidBinaryValue",
                                                         "csInvalidBlobValue",
                                                         "csInvalidDataMapping",
                                                         "csInvalidValueScale",
                                                         "csValueOverflow",
                                                         "csValueOutOfRange",
                                                         "csInvalidBooleanValue",
                                                         "csInvalidGUIDValue",
                                                         "csInvalidIntervalValue",
                                                         "csInvalidDateTimeValue",
                                                         "csInvalidSQLTimeStampValue",
                                                         "csInvalidIntegerValue",
                                                         "csInvalidNumericValue"};
  return status < kConvertStatusCount ? names[status] : "(unknown status)";
}

inline void PrintTo(TConvertStatus status, std::ostream* os) { *os << ConvertStatusName(status); }

namespace test {

// Fill byte of a destination the converter has not written.
constexpr uint8_t kUntouched = 0xCC;

// The bytes of a value as they lie in memory.
template <class T>
std::string BytesOf(const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// A value read from bytes at an offset (the bytes must reach that far).
template <class T>
T ValueAt(const std::string& bytes, size_t offset = 0) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  EXPECT_LE(offset + sizeof(T), bytes.size());
  if (offset + sizeof(T) > bytes.size()) return T{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// A pointer-sized record slot holding nil.
inline std::string NilSlot() { return BytesOf(static_cast<void*>(nullptr)); }

// Hex dump for failure messages: "01 ff 00".
inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// One call: source bytes and the TConvertInfo fields a case may set.
struct TConverterCall {
  std::string Source = {};  // exactly the source buffer
  int32_t SourceOffset = 0;
  int32_t SourceLen = 0;
  int32_t SourceScale = 0;
  int32_t DestOffset = 0;
  int32_t DestLen = 0;
  int32_t DestScale = 0;
  bool Ignore = false;
  std::string Format = {};
  // Bytes of the destination buffer; 0: 16, or room for DestLen + 1 UTF-16
  // characters when that is more.
  size_t DestSize = 0;
  std::string DestInit = {};  // first bytes of the destination before the call
};

struct TConverterResult {
  TConvertStatus Status = csSuccess;
  std::string Dest;       // the whole destination buffer after the call
  int32_t SourceLen = 0;  // as the converter left them
  int32_t DestLen = 0;

  // The first n bytes of the destination.
  std::string Bytes(size_t n) const { return Dest.substr(0, n); }
  template <class T>
  T As(size_t offset = 0) const {
    return ValueAt<T>(Dest, offset);
  }
  // No byte from `from` on was written.
  bool UntouchedFrom(size_t from) const {
    for (size_t i = from; i < Dest.size(); ++i)
      if (static_cast<uint8_t>(Dest[i]) != kUntouched) return false;
    return true;
  }
  bool Untouched() const { return UntouchedFrom(0); }
};

// The call's status, its first written.size() destination bytes, and no
// byte written after them (written empty: the destination untouched).
inline void ExpectWritten(const TConverterResult& result, TConvertStatus status,
                          const std::string& written) {
  EXPECT_EQ(result.Status, status);
  EXPECT_EQ(Hex(result.Bytes(written.size())), Hex(written));
  EXPECT_TRUE(result.UntouchedFrom(written.size())) << Hex(result.Dest);
}

// What an Ext slot (dtExtAStr, dtExtWStr, dtExtVarBytes) of a result points at.
inline std::string HeapAStr(const TConverterResult& result) {
  const char* text = result.As<const char*>();
  return text != nullptr ? std::string(text) : std::string();
}
inline std::u16string HeapWStr(const TConverterResult& result) {
  const char16_t* text = result.As<const char16_t*>();
  return text != nullptr ? std::u16string(text) : std::u16string();
}
// The data bytes after the 16-bit length word.
inline std::string HeapVarBytes(const TConverterResult& result) {
  const uint8_t* buffer = result.As<const uint8_t*>();
  if (buffer == nullptr) return std::string();
  uint16_t length;
  std::memcpy(&length, buffer, sizeof length);
  return std::string(reinterpret_cast<const char*>(buffer) + 2, length);
}

// The whole content of a blob.
inline std::string BlobContent(TBlob& blob) {
  const TBytes bytes = blob.AsBytes();
  return std::string(bytes.begin(), bytes.end());
}

// A variant object for a dtVariant destination: put Slot() in DestInit.
class TVariantDestination {
 public:
  std::string Slot() const { return BytesOf(static_cast<void*>(FObject.Get())); }
  const Variant& Value() const { return FObject->Value(); }

 private:
  TSharedRef<TVariantObject> FObject = MakeSharedRef<TVariantObject>();
};

// A blob for a dtBlob destination: put Slot() in DestInit.
class TBlobDestination {
 public:
  explicit TBlobDestination(bool isUnicode = false) : FBlob(MakeSharedRef<TBlob>(isUnicode)) {}

  std::string Slot() const { return BytesOf(static_cast<void*>(FBlob.Get())); }
  TBlob& Blob() const { return *FBlob; }
  std::string Content() const { return BlobContent(*FBlob); }

 private:
  TSharedRef<TBlob> FBlob;
};

class TConverterFixture {
 public:
  TConverterResult Run(TConvertProcedure converter, const TConverterCall& call) {
    // Separate exact-size blocks: an over-read or over-write is a sanitizer report.
    std::unique_ptr<uint8_t[]> source(new uint8_t[call.Source.size() ? call.Source.size() : 1]);
    std::memcpy(source.get(), call.Source.data(), call.Source.size());
    const size_t destSize =
        call.DestSize != 0
            ? call.DestSize
            : std::max<size_t>(16, 2 * (static_cast<size_t>(std::max(call.DestLen, 0)) + 1));
    std::unique_ptr<uint8_t[]> dest(new uint8_t[destSize]);
    std::memset(dest.get(), kUntouched, destSize);
    std::memcpy(dest.get(), call.DestInit.data(), std::min(call.DestInit.size(), destSize));

    TConvertInfo info;
    info.StringHeap = &Heap;
    info.Source = source.get();
    info.SourceOffset = call.SourceOffset;
    info.SourceLen = call.SourceLen;
    info.SourceScale = call.SourceScale;
    info.Dest = dest.get();
    info.DestOffset = call.DestOffset;
    info.DestLen = call.DestLen;
    info.DestScale = call.DestScale;
    info.IgnoreConvertErrors = call.Ignore;
    info.Format = call.Format;

    TConverterResult result;
    result.Status = converter(info);
    result.Dest.assign(reinterpret_cast<const char*>(dest.get()), destSize);
    result.SourceLen = info.SourceLen;
    result.DestLen = info.DestLen;
    return result;
  }

  // Heap of the Ext (heap string and heap binary) converters.
  TStringHeap Heap;
};

// One converter call of a value table and what it must give. Dest empty:
// nothing written.
struct TConverterCase {
  const char* Name;
  TConvertProcedure Func;
  std::string Source;
  bool Ignore;
  TConvertStatus Status;
  std::string Dest;
  int DestLen = 0, DestScale = 0;
};

inline void RunConverterCases(const std::vector<TConverterCase>& cases) {
  TConverterFixture fixture;
  for (const TConverterCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TConverterResult r = fixture.Run(
        c.Func,
        {.Source = c.Source, .DestLen = c.DestLen, .DestScale = c.DestScale, .Ignore = c.Ignore});
    ExpectWritten(r, c.Status, c.Dest);
  }
}

// One call into a dtFMTBCD destination and the decimal it must leave.
struct TFMTBcdCase {
  const char* Name;
  TConvertProcedure Func;
  std::string Source;
  int DestLen, DestScale;
  bool Ignore;
  TConvertStatus Status;
  std::string Text;               // empty: nothing written
  int Precision = 0, Places = 0;  // precision 0: not checked
};

inline void RunFMTBcdCases(const std::vector<TFMTBcdCase>& cases) {
  TConverterFixture fixture;
  for (const TFMTBcdCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TConverterResult r = fixture.Run(c.Func, {.Source = c.Source,
                                                    .DestLen = c.DestLen,
                                                    .DestScale = c.DestScale,
                                                    .Ignore = c.Ignore,
                                                    .DestSize = sizeof(TBcd)});
    EXPECT_EQ(r.Status, c.Status);
    if (c.Text.empty()) {
      EXPECT_TRUE(r.Untouched());
      continue;
    }
    const TBcd value = r.As<TBcd>();
    EXPECT_EQ(BcdToStr(value), c.Text);
    if (c.Precision != 0) {
      EXPECT_EQ(value.Precision, c.Precision);
      EXPECT_EQ(value.SignSpecialPlaces & kBcdPlacesMask, c.Places);
    }
  }
}

}  // namespace test
}  // namespace vex
