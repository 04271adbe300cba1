// MemUtils: low-level helpers of the whole library: buffer copy and fill,
// object handles, zero-terminated UTF-16 strings, trailing-blank trimming,
// locale comparison of UTF-16 text, hexadecimal conversion, date encoding,
// variant equality, and the two hooks through which compressed blobs
// compress and expand data (bound to zlib at unit start-up).
//
// Stateless apart from the two hooks, which are set once at start-up and only
// read afterwards; every routine is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CodePages.h"
#include "DateUtils.h"
#include "Variants.h"

namespace vex {

// Days from 0001-01-01 (day 1 of the time-stamp count) to 1899-12-30.
constexpr int32_t kDayOffset = 693594;

// ---- Buffers ----

// Copies count bytes; overlapping ranges are handled.
void CopyBuffer(const void* source, void* dest, size_t count);
void CopyBufferFromAnsi(const AnsiString& text, void* dest, size_t count);
void CopyBufferFromWide(const std::u16string& text, void* dest, size_t count);
void FillBuffer(void* dest, size_t count, uint8_t value);

// ---- Handles: a handle is the object's own address ----

inline void* HandleToObject(void* handle) { return handle; }
inline void* AllocObjectHandle(void* object) { return object; }
inline void FreeObjectHandle(void* handle) { (void)handle; }
// Sizes a value buffer; it is freed with its owner.
inline void AllocValueBuffer(size_t length, std::vector<uint8_t>& buffer) { buffer.resize(length); }
// Pointers handed out by Marshal::StringToHGlobalAnsi/Uni point into their
// strings: nothing to free.
inline const void* ReleaseStringPtr(const void* ptr) { return ptr; }

// ---- Zero-terminated UTF-16 strings ----

// Copies until a zero unit or maxLen units, then writes a terminating zero.
void CopyWideStr(char16_t* dest, const char16_t* source, int maxLen);
int WideStrLength(const char16_t* str);
// From unit len - 1 (len -1: the text's length) backwards, replaces blanks
// and zero units by zeros until another unit or the start of the text.
void TrimTrailingAnsi(char* str, int len);
void TrimTrailingWide(char16_t* str, int len);

// ---- Locale comparison of UTF-16 text (the process collator, string sort) ----

// The first count units of both texts; -1, 0 or 1.
int CompareWideStrPrefix(std::u16string_view s1, std::u16string_view s2, size_t count);
int CompareWideTextPrefix(std::u16string_view s1, std::u16string_view s2, size_t count);
int CompareWideStr(std::u16string_view s1, std::u16string_view s2);
int CompareWideText(std::u16string_view s1, std::u16string_view s2);

// ---- Hexadecimal ----

// Two upper-case digits per byte, high nibble first; no terminator.
void BytesToHexAnsi(const uint8_t* bytes, char* text, int byteCount);
void BytesToHexWide(const uint8_t* bytes, char16_t* text, int byteCount);
// Up to byteCount pairs of digits of either case; stops at the first pair
// holding a non-digit (the text's terminator included). Bytes written.
int HexToBytesAnsi(const char* text, uint8_t* bytes, int byteCount);
int HexToBytesWide(const char16_t* text, uint8_t* bytes, int byteCount);

// ---- Dates ----

bool TryMakeDate(int year, int month, int day, TDateTime& date);
bool TryMakeTime(int hour, int min, int sec, int msec, TDateTime& time);
// The time is added to a non-negative date and subtracted from a negative one.
bool TryMakeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                     TDateTime& value);
// Raises EConvertError "Invalid argument to date encode".
TDateTime MakeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
// Raises EConvertError "'%d.%d' is not a valid timestamp" for Time < 0 or Date <= 0.
TDateTime DateTimeFromTimeStamp(const TTimeStamp& timeStamp);

// ---- Variants ----

// Strings against strings as UTF-16 text (case-sensitive); two Nulls equal,
// one Null not; an empty string equals only an empty string; byte arrays by
// length and bytes (a byte array never equals a value of another kind);
// otherwise the platform's variant comparison.
bool VariantsEqual(const Variant& v1, const Variant& v2);

// ---- Compression hooks ----

// (dest, destLen in/out, source, sourceLen) -> the library's result code.
using TCompressProc = int (*)(void* dest, uint32_t& destLen, const void* source,
                              uint32_t sourceLen);
// Set at unit start-up to ZlibCompress / ZlibUncompress.
extern TCompressProc CompressProc;
extern TCompressProc UncompressProc;

// Raises "Compressor function is not linked" / "Uncompressor function is not linked".
void CheckZLibHooks();
int CompressBlock(void* dest, uint32_t& destLen, const void* source, uint32_t sourceLen);
int UncompressBlock(void* dest, uint32_t& destLen, const void* source, uint32_t sourceLen);
// zlib streams (RFC 1950) at the default level; destLen receives the bytes
// written. A too small destination raises EZLibError "ZLib error: target
// buffer may be too small"; other zlib failures EZCompressionError /
// EZDecompressionError "Error".
int ZlibCompress(void* dest, uint32_t& destLen, const void* source, uint32_t sourceLen);
int ZlibUncompress(void* dest, uint32_t& destLen, const void* source, uint32_t sourceLen);

}  // namespace vex
