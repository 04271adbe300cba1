// CLRClasses: one vocabulary for bytes and text: text encodings (Encoding and
// its descendants for the ANSI code page, UTF-16 little- and big-endian,
// UTF-8 and any other code page), raw memory access (Marshal), little-endian
// number packing (BitConverter), byte-range copies (Buffer) and a growable
// UTF-16 string builder (WideStringBuilder).
//
// Encodings are shared instances that live for the whole process; callers
// never free them. They keep no state of their own and are thread-safe; the
// cache of code-page encodings is locked. A WideStringBuilder belongs to its
// creator and is not thread-safe.
//
// Character positions named charIndex are 1-based; byte positions (byteIndex,
// index) are 0-based.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CodePages.h"

namespace vex {

using TBytes = std::vector<uint8_t>;
using TCardinalArray = std::vector<uint32_t>;

// ---------------------------------------------------------------------------
// Encodings

class Encoding {
 public:
  Encoding() = default;
  virtual ~Encoding() = default;
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  virtual TBytes GetBytes(const AnsiString& chars) const = 0;
  // Writes the bytes of charCount characters from charIndex at byteIndex;
  // answers the number of bytes written.
  virtual int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                       int byteIndex) const = 0;
  virtual TBytes GetBytes(const std::u16string& chars) const = 0;
  virtual int GetBytes(const std::u16string& chars, int charIndex, int charCount, TBytes& bytes,
                       int byteIndex) const = 0;
  virtual AnsiString GetAnsiString(const TBytes& bytes) const = 0;
  virtual AnsiString GetAnsiString(const TBytes& bytes, int index, int count) const = 0;
  virtual std::u16string GetWideString(const TBytes& bytes) const = 0;
  virtual std::u16string GetWideString(const TBytes& bytes, int index, int count) const = 0;
  virtual int GetMaxByteCount(int charCount) const { return charCount; }
  virtual int GetMaxCharCount(int byteCount) const { return byteCount; }

  // The text of the bytes as UTF-8 (through GetWideString).
  std::string GetString(const TBytes& bytes) const;
  std::string GetString(const TBytes& bytes, int index, int count) const;

  // The shared encodings.
  static Encoding* Default();  // the process ANSI code page
  static Encoding* ASCII();    // the same object as Default
  static Encoding* ANSI();     // the same object as Default
  static Encoding* Unicode();  // UTF-16 little-endian
  static Encoding* BigEndianUnicode();
  static Encoding* UTF8();
  // 1200, 1201, 65001 and the process ANSI code page give the shared objects
  // above; any other code page its one cached CodePageEncoding.
  static Encoding* GetEncoding(unsigned codePage);
  // The bytes re-encoded (a copy when both encodings are the same object).
  static TBytes Convert(const Encoding* srcEncoding, const Encoding* dstEncoding,
                        const TBytes& bytes);
  static TBytes Convert(const Encoding* srcEncoding, const Encoding* dstEncoding,
                        const TBytes& bytes, int index, int count);
};

// The process ANSI code page (its current setting at each call).
class ANSIEncoding : public Encoding {
 public:
  TBytes GetBytes(const AnsiString& chars) const override;
  int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  TBytes GetBytes(const std::u16string& chars) const override;
  int GetBytes(const std::u16string& chars, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  AnsiString GetAnsiString(const TBytes& bytes) const override;
  AnsiString GetAnsiString(const TBytes& bytes, int index, int count) const override;
  std::u16string GetWideString(const TBytes& bytes) const override;
  std::u16string GetWideString(const TBytes& bytes, int index, int count) const override;
};

// UTF-16 little-endian.
class UnicodeEncoding : public Encoding {
 public:
  TBytes GetBytes(const AnsiString& chars) const override;
  int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  TBytes GetBytes(const std::u16string& chars) const override;
  int GetBytes(const std::u16string& chars, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  AnsiString GetAnsiString(const TBytes& bytes) const override;
  AnsiString GetAnsiString(const TBytes& bytes, int index, int count) const override;
  std::u16string GetWideString(const TBytes& bytes) const override;
  std::u16string GetWideString(const TBytes& bytes, int index, int count) const override;
  int GetMaxByteCount(int charCount) const override { return 2 * charCount; }
  int GetMaxCharCount(int byteCount) const override { return byteCount / 2; }
};

// UTF-16 big-endian. A zero code unit ends the text it reads (the units after
// it read as zeros).
class BigEndianUnicodeEncoding : public UnicodeEncoding {
 public:
  using UnicodeEncoding::GetBytes;
  using UnicodeEncoding::GetWideString;
  int GetBytes(const std::u16string& chars, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  std::u16string GetWideString(const TBytes& bytes, int index, int count) const override;
};

// UTF-8. The range forms raise "Invalid buffer length" when the bytes do not fit.
class UTF8Encoding : public Encoding {
 public:
  TBytes GetBytes(const AnsiString& chars) const override;
  int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  TBytes GetBytes(const std::u16string& chars) const override;
  int GetBytes(const std::u16string& chars, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  AnsiString GetAnsiString(const TBytes& bytes) const override;
  AnsiString GetAnsiString(const TBytes& bytes, int index, int count) const override;
  std::u16string GetWideString(const TBytes& bytes) const override;
  std::u16string GetWideString(const TBytes& bytes, int index, int count) const override;
  int GetMaxByteCount(int charCount) const override { return 3 * charCount; }
};

// Any other Windows code page. A failing conversion raises the platform's
// last-error exception.
class CodePageEncoding : public Encoding {
 public:
  explicit CodePageEncoding(unsigned codePage) : FCodePage(codePage) {}
  unsigned CodePage() const { return FCodePage; }

  TBytes GetBytes(const AnsiString& chars) const override;
  int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  TBytes GetBytes(const std::u16string& chars) const override;
  int GetBytes(const std::u16string& chars, int charIndex, int charCount, TBytes& bytes,
               int byteIndex) const override;
  AnsiString GetAnsiString(const TBytes& bytes) const override;
  AnsiString GetAnsiString(const TBytes& bytes, int index, int count) const override;
  std::u16string GetWideString(const TBytes& bytes) const override;
  std::u16string GetWideString(const TBytes& bytes, int index, int count) const override;

 private:
  unsigned FCodePage;
};

// ---------------------------------------------------------------------------
// Raw memory. Numbers are little-endian; no bounds checks (the caller owns
// the memory and its size).

class Marshal {
 public:
  Marshal() = delete;

  static void* AllocHGlobal(size_t cb);
  static void* ReallocHGlobal(void* pv, size_t cb);
  static void FreeHGlobal(void* hglobal);
  static void FreeCoTaskMem(void* ptr) { (void)ptr; }

  static uint8_t ReadByte(const void* ptr, ptrdiff_t ofs = 0);
  static void WriteByte(void* ptr, uint8_t val) { WriteByte(ptr, 0, val); }
  static void WriteByte(void* ptr, ptrdiff_t ofs, uint8_t val);
  static int16_t ReadInt16(const void* ptr, ptrdiff_t ofs = 0);
  static void WriteInt16(void* ptr, int16_t val) { WriteInt16(ptr, 0, val); }
  static void WriteInt16(void* ptr, ptrdiff_t ofs, int16_t val);
  static int32_t ReadInt32(const void* ptr, ptrdiff_t ofs = 0);
  static void WriteInt32(void* ptr, int32_t val) { WriteInt32(ptr, 0, val); }
  static void WriteInt32(void* ptr, ptrdiff_t ofs, int32_t val);
  static int64_t ReadInt64(const void* ptr, ptrdiff_t ofs = 0);
  static void WriteInt64(void* ptr, int64_t val) { WriteInt64(ptr, 0, val); }
  static void WriteInt64(void* ptr, ptrdiff_t ofs, int64_t val);
  // The 8 bytes of the double.
  static void WriteInt64(void* ptr, double val) { WriteInt64(ptr, 0, val); }
  static void WriteInt64(void* ptr, ptrdiff_t ofs, double val);
  static intptr_t ReadNativeInt(const void* ptr, ptrdiff_t ofs = 0);
  static void WriteNativeInt(void* ptr, intptr_t val) { WriteNativeInt(ptr, 0, val); }
  static void WriteNativeInt(void* ptr, ptrdiff_t ofs, intptr_t val);
  static void* ReadIntPtr(const void* ptr, ptrdiff_t ofs = 0);
  static void WriteIntPtr(void* ptr, const void* val) { WriteIntPtr(ptr, 0, val); }
  static void WriteIntPtr(void* ptr, ptrdiff_t ofs, const void* val);

  // len < 0: up to the terminating zero; otherwise len bytes / code units.
  static AnsiString PtrToStringAnsi(const void* ptr, int len = -1);
  static std::u16string PtrToStringUni(const void* ptr, int len = -1);
  // The string's own zero-terminated characters: nothing is copied, and the
  // pointer is valid while the string lives unchanged (released with
  // ReleaseStringPtr, which frees nothing). Temporaries are refused.
  static const char* StringToHGlobalAnsi(const AnsiString& s) { return s.c_str(); }
  static const char* StringToHGlobalAnsi(AnsiString&& s) = delete;
  static const char16_t* StringToHGlobalUni(const std::u16string& s) { return s.c_str(); }
  static const char16_t* StringToHGlobalUni(std::u16string&& s) = delete;

  static void Copy(const TBytes& source, int startIndex, void* destination, int length);
  static void Copy(const void* source, TBytes& destination, int startIndex, int length);
};

// ---------------------------------------------------------------------------
// Little-endian number packing

class BitConverter {
 public:
  BitConverter() = delete;
  static constexpr bool IsLittleEndian = true;

  static TBytes GetBytes(uint16_t value);
  static TBytes GetBytes(uint32_t value);
  static TBytes GetBytes(int64_t value);
  static TBytes GetBytes(double value);
  static TBytes GetBytes(float value);
  static double Int64BitsToDouble(int64_t value);
  static int64_t DoubleToInt64Bits(double value);

  // The value at byte startIndex. The byte-array forms raise ERangeError when
  // the value does not lie inside the array; the pointer forms cannot check.
  static double ToDouble(const TBytes& value, int startIndex);
  static double ToDouble(const uint8_t* value, int startIndex);
  static float ToSingle(const TBytes& value, int startIndex);
  static int16_t ToInt16(const TBytes& value, int startIndex);
  static uint16_t ToUInt16(const TBytes& value, int startIndex);
  static uint16_t ToUInt16(const uint8_t* value, int startIndex);
  static int32_t ToInt32(const TBytes& value, int startIndex);
  static int32_t ToInt32(const uint8_t* value, int startIndex);
  static uint32_t ToUInt32(const TBytes& value, int startIndex);
  static int64_t ToInt64(const TBytes& value, int startIndex);
  static int64_t ToInt64(const uint8_t* value, int startIndex);
};

// ---------------------------------------------------------------------------
// Byte-range copies between Cardinal arrays (open or dynamic) and byte
// arrays. Offsets and count are in bytes; a range outside either array is
// refused with "Invalid buffer length".

class Buffer {
 public:
  Buffer() = delete;

  static void BlockCopy(std::span<const uint32_t> src, int srcOffset, std::span<uint32_t> dst,
                        int dstOffset, int count);
  static void BlockCopy(std::span<const uint32_t> src, int srcOffset, TCardinalArray& dst,
                        int dstOffset, int count);
  static void BlockCopy(std::span<const uint32_t> src, int srcOffset, TBytes& dst, int dstOffset,
                        int count);
  static void BlockCopy(const TCardinalArray& src, int srcOffset, TCardinalArray& dst,
                        int dstOffset, int count);
  static void BlockCopy(const TCardinalArray& src, int srcOffset, TBytes& dst, int dstOffset,
                        int count);
  static void BlockCopy(const TBytes& src, int srcOffset, std::span<uint32_t> dst, int dstOffset,
                        int count);
  static void BlockCopy(const TBytes& src, int srcOffset, TCardinalArray& dst, int dstOffset,
                        int count);
  static void BlockCopy(const TBytes& src, int srcOffset, TBytes& dst, int dstOffset, int count);

  static uint8_t GetByte(const void* src, ptrdiff_t index) {
    return static_cast<const uint8_t*>(src)[index];
  }
  static void SetByte(void* src, ptrdiff_t index, uint8_t value) {
    static_cast<uint8_t*>(src)[index] = value;
  }
};

// ---------------------------------------------------------------------------
// WideStringBuilder: a growable UTF-16 text. When n more units do not fit,
// the capacity becomes n + length + capacity / 2.

class WideStringBuilder {
 public:
  explicit WideStringBuilder(int capacity = 16);
  WideStringBuilder(std::u16string_view value, int capacity);

  int Length() const { return FActualLength; }
  // Grows first when the free space is smaller than value; then sets the length.
  void SetLength(int value);
  int Capacity() const { return static_cast<int>(FString.size()); }
  // The unit at index, zero outside 0 … capacity − 1.
  char16_t GetChar(int index) const;
  char16_t Chars(int index) const { return GetChar(index); }

  WideStringBuilder& Append(std::u16string_view value);
  // count units from the 0-based startIndex.
  WideStringBuilder& Append(std::u16string_view value, int startIndex, int count);
  WideStringBuilder& Append(char16_t value);
  WideStringBuilder& Append(char16_t value, int repeatCount);
  WideStringBuilder& Append(const WideStringBuilder* value);
  // Moves the units from index on and copies value in (0 <= index <= Length).
  WideStringBuilder& Insert(int index, std::u16string_view value);
  // Replaces every occurrence of oldValue (ordinal), never searching replaced
  // text again; an empty oldValue replaces nothing.
  WideStringBuilder& Replace(std::u16string_view oldValue, std::u16string_view newValue);
  std::u16string ToString() const;

 private:
  void Grow(int needed);

  std::vector<char16_t> FString;
  int FActualLength = 0;
};

}  // namespace vex
