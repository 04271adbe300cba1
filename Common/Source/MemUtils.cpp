/*
 * Provides low-level helpers for raw memory, zero-terminated text, hexadecimal, dates, variant
 * comparison and zlib compression. The narrow and wide versions of the trimming and hexadecimal
 * functions share one template each. The date functions build on each other: TryMakeDateTime joins
 * the results of TryMakeDate and TryMakeTime, and MakeDateTime turns its failure into an
 * exception. The only changeable shared state is the pair of compression hooks, which stay nil
 * until the registered start-up routine sets them. CompressBlock and UncompressBlock go through
 * these hooks, so that routine must have run first; both default targets end in RunZlib.
 */
#include "MemUtils.h"

#include <zlib.h>

#include <cstring>

#include "Collation.h"
#include "Exceptions.h"
#include "Format.h"
#include "Startup.h"

namespace vex {

// Being initialised with a constant, both pointers are nil before any constructor runs, so the
// registrar below cannot have its work undone by their initialisation.
TCompressProc CompressProc = nullptr;
TCompressProc UncompressProc = nullptr;

namespace {

void InitializeMemUtils() {
  CompressProc = &ZlibCompress;
  UncompressProc = &ZlibUncompress;
}

TUnitRegistrar registrar(210, "MemUtils", &InitializeMemUtils);

const char kHexDigits[] = "0123456789ABCDEF";

// Returns -1 for anything that is not a hex digit. The zero terminator falls under this too, which
// is what stops HexToBytes at the end of a string.
int HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Writes the high half of each byte first, so 3C hex becomes '3' then 'C'. The target needs room
// for 2 * byteCount characters, and no terminator is added.
template <class TChar>
void BytesToHex(const uint8_t* bytes, TChar* text, int byteCount) {
  for (int i = 0; i < byteCount; ++i) {
    text[2 * i] = static_cast<TChar>(kHexDigits[bytes[i] >> 4]);
    text[2 * i + 1] = static_cast<TChar>(kHexDigits[bytes[i] & 15]);
  }
}

// Returns the number of complete bytes decoded, stopping at the first character that is not a hex
// digit. The second digit is read only if the first is valid, so a terminated "1F2" yields one
// byte and nothing past its terminator is read.
template <class TChar>
int HexToBytes(const TChar* text, uint8_t* bytes, int byteCount) {
  int n = 0;
  for (; n < byteCount; ++n) {
    const int hi =
        HexValue(static_cast<char16_t>(static_cast<std::make_unsigned_t<TChar>>(text[2 * n])));
    if (hi < 0) break;
    const int lo =
        HexValue(static_cast<char16_t>(static_cast<std::make_unsigned_t<TChar>>(text[2 * n + 1])));
    if (lo < 0) break;
    bytes[n] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return n;
}

// A len of -1 means the string is zero-terminated and gets measured. With an explicit length,
// zeros count as padding like spaces do, and each trimmed position is overwritten with zero.
// Nothing is written at str[len].
template <class TChar>
void TrimTrailing(TChar* str, int len) {
  if (len == -1) len = static_cast<int>(std::char_traits<TChar>::length(str));
  for (int i = len - 1; i >= 0 && (str[i] == TChar(' ') || str[i] == TChar(0)); --i) str[i] = 0;
}

bool IsLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

// ---- Buffers ----

void CopyBuffer(const void* source, void* dest, size_t count) {
  // memmove allows the two areas to overlap. The test on count keeps nil pointers away from it, as
  // they are not permitted even for zero bytes.
  if (count > 0) std::memmove(dest, source, count);
}

void CopyBufferFromAnsi(const AnsiString& text, void* dest, size_t count) {
  CopyBuffer(text.data(), dest, count);
}

// count is in bytes, not UTF-16 units, and must not exceed the storage of text.
void CopyBufferFromWide(const std::u16string& text, void* dest, size_t count) {
  CopyBuffer(text.data(), dest, count);
}

void FillBuffer(void* dest, size_t count, uint8_t value) {
  if (count > 0) std::memset(dest, value, count);
}

// ---- Zero-terminated UTF-16 strings ----

void CopyWideStr(char16_t* dest, const char16_t* source, int maxLen) {
  // The limit is tested before the character, so source is not read beyond maxLen units. The
  // terminator comes on top, which means dest needs room for maxLen + 1.
  int i = 0;
  for (; i < maxLen && source[i] != 0; ++i) dest[i] = source[i];
  dest[i] = 0;
}

int WideStrLength(const char16_t* str) {
  return static_cast<int>(std::char_traits<char16_t>::length(str));
}

void TrimTrailingAnsi(char* str, int len) { TrimTrailing(str, len); }

void TrimTrailingWide(char16_t* str, int len) { TrimTrailing(str, len); }

// ---- Locale comparison ----

int CompareWideStrPrefix(std::u16string_view s1, std::u16string_view s2, size_t count) {
  // substr shortens count to what is available, so a string with fewer characters takes part as a
  // whole.
  return CompareStringW(s1.substr(0, count), s2.substr(0, count), false);
}

int CompareWideTextPrefix(std::u16string_view s1, std::u16string_view s2, size_t count) {
  return CompareStringW(s1.substr(0, count), s2.substr(0, count), true);
}

int CompareWideStr(std::u16string_view s1, std::u16string_view s2) {
  return CompareStringW(s1, s2, false);
}

int CompareWideText(std::u16string_view s1, std::u16string_view s2) {
  return CompareStringW(s1, s2, true);
}

// ---- Hexadecimal ----

void BytesToHexAnsi(const uint8_t* bytes, char* text, int byteCount) {
  BytesToHex(bytes, text, byteCount);
}

void BytesToHexWide(const uint8_t* bytes, char16_t* text, int byteCount) {
  BytesToHex(bytes, text, byteCount);
}

int HexToBytesAnsi(const char* text, uint8_t* bytes, int byteCount) {
  return HexToBytes(text, bytes, byteCount);
}

int HexToBytesWide(const char16_t* text, uint8_t* bytes, int byteCount) {
  return HexToBytes(text, bytes, byteCount);
}

// ---- Dates ----

bool TryMakeDate(int year, int month, int day, TDateTime& date) {
  static const int kDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  const int* days = kDays[IsLeap(year) ? 1 : 0];
  if (day < 1 || day > days[month - 1]) return false;
  int dayOfYear = day;
  for (int m = 0; m < month - 1; ++m) dayOfYear += days[m];
  // Counts the days of all earlier years, with one extra for each leap year among them. For 1
  // March 2000 that is 729635 + 499 - 19 + 4 = 730119, plus day 61 of the year, giving 730180
  // before kDayOffset is taken off. On failure date is left untouched.
  const int y = year - 1;
  date = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - kDayOffset);
  return true;
}

bool TryMakeTime(int hour, int min, int sec, int msec, TDateTime& time) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
      msec >= 1000)
    return false;
  // Gives the fraction of a day: 18:00 is 64,800,000 / 86,400,000 = 0.75. Hour 24 and second 60
  // have already been refused.
  time = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / MSecsPerDay;
  return true;
}

bool TryMakeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                     TDateTime& value) {
  TDateTime date, time;
  if (!TryMakeDate(year, month, day, date) || !TryMakeTime(hour, min, sec, msec, time))
    return false;
  // In a TDateTime the fraction counts forward from midnight even when the day is negative, so the
  // time must be subtracted there: day -2 at 06:00 is -2.25, not -1.75.
  value = date >= 0 ? date + time : date - time;
  return true;
}

TDateTime MakeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime value;
  if (!TryMakeDateTime(year, month, day, hour, min, sec, msec, value))
    throw EConvertError("Invalid argument to date encode");
  return value;
}

// Day 1 is the lowest day accepted. The time is attached with the same sign rule as in
// TryMakeDateTime.
TDateTime DateTimeFromTimeStamp(const TTimeStamp& timeStamp) {
  if (timeStamp.Time < 0 || timeStamp.Date <= 0)
    throw EConvertError(Format("'%d.%d' is not a valid timestamp", timeStamp.Date, timeStamp.Time));
  const double d = static_cast<double>(timeStamp.Date) - kDayOffset;
  const double t = static_cast<double>(timeStamp.Time) / MSecsPerDay;
  return d >= 0 ? d + t : d - t;
}

// ---- Variants ----

namespace {

bool IsWideStr(const Variant& v) { return v.VType() == varOleStr || v.VType() == varUString; }

bool IsEmptyString(const Variant& v) {
  return v.IsStr() &&
         (v.VType() == varString ? v.ToAnsiString().empty() : v.ToUnicodeString().empty());
}

bool IsByteArray(const Variant& v) { return v.VType() == (varArray | varByte); }

}  // namespace

// The order of the tests decides the result. String pairs with a wide side are compared as UTF-16
// first, then Null equals only Null, and an empty string equals only another empty string. What is
// left goes to VarCompareValue, which thus never sees a Null, an empty string or a byte array.
bool VariantsEqual(const Variant& v1, const Variant& v2) {
  if ((IsWideStr(v1) && (IsWideStr(v2) || v2.VType() == varString)) ||
      (IsWideStr(v2) && v1.VType() == varString))
    return v1.ToUnicodeString() == v2.ToUnicodeString();
  if (v1.IsNull() && v2.IsNull()) return true;
  if (v1.IsNull() || v2.IsNull()) return false;
  if (IsEmptyString(v1)) return IsEmptyString(v2);
  if (IsEmptyString(v2)) return false;
  const bool bytes1 = IsByteArray(v1);
  const bool bytes2 = IsByteArray(v2);
  if (bytes1 && bytes2) {
    if (v1.ElementCount() != v2.ElementCount()) return false;
    return v1.ElementCount() == 0 || std::memcmp(v1.Data(), v2.Data(), v1.ElementCount()) == 0;
  }
  // Exactly one byte array: a value of another kind is never equal to it.
  if (bytes1 || bytes2) return false;
  return VarCompareValue(v1, v2) == TVariantRelationship::vrEqual;
}

// ---- Compression hooks ----

void CheckZLibHooks() {
  if (CompressProc == nullptr) throw Exception("Compressor function is not linked");
  if (UncompressProc == nullptr) throw Exception("Uncompressor function is not linked");
}

// destLen works both ways: on entry it is the capacity of dest, and after success the number of
// bytes produced.
int CompressBlock(void* dest, uint32_t& destLen, const void* source, uint32_t sourceLen) {
  VEX_ASSERT_MSG(CompressProc != nullptr, "Compressor function is not linked");
  return CompressProc(dest, destLen, source, sourceLen);
}

int UncompressBlock(void* dest, uint32_t& destLen, const void* source, uint32_t sourceLen) {
  VEX_ASSERT_MSG(UncompressProc != nullptr, "Uncompressor function is not linked");
  return UncompressProc(dest, destLen, source, sourceLen);
}

namespace {

// One whole-buffer zlib pass: init, one step with Z_FINISH, end. A failing
// call raises TError ("Error"); output that does not fit raises EZLibError.
template <class TError, class TInit, class TStep, class TEnd>
int RunZlib(void* dest, uint32_t& destLen, const void* source, uint32_t sourceLen, TInit init,
            TStep step, TEnd end) {
  z_stream stream;
  // Zeroing the structure sets zlib's allocator fields to Z_NULL, which makes it use its own
  // allocator. They must be set before init is called.
  std::memset(&stream, 0, sizeof stream);
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  stream.avail_in = sourceLen;
  stream.next_out = static_cast<Bytef*>(dest);
  stream.avail_out = destLen;
  int result = init(&stream);
  if (result < 0) throw TError("Error");
  result = step(&stream, Z_FINISH);
  if (result < 0) {
    // Once init has succeeded, zlib holds memory of its own, so end has to run before each
    // exception from here on.
    end(&stream);
    throw TError("Error");
  }
  if (result != Z_STREAM_END) {
    end(&stream);
    throw EZLibError("ZLib error: target buffer may be too small");
  }
  result = end(&stream);
  if (result < 0) throw TError("Error");
  // Reached only after success, so a failed call leaves the caller's destLen as it was.
  destLen = static_cast<uint32_t>(stream.total_out);
  return result;
}

}  // namespace

int ZlibCompress(void* dest, uint32_t& destLen, const void* source, uint32_t sourceLen) {
  return RunZlib<EZCompressionError>(
      dest, destLen, source, sourceLen,
      [](z_streamp s) {
        // Calls the function behind the deflateInit macro, passing the header's version and
        // structure size so that zlib can refuse a library that doesn't match.
        return deflateInit_(s, Z_DEFAULT_COMPRESSION, ZLIB_VERSION, sizeof(z_stream));
      },
      deflate, deflateEnd);
}

int ZlibUncompress(void* dest, uint32_t& destLen, const void* source, uint32_t sourceLen) {
  return RunZlib<EZDecompressionError>(
      dest, destLen, source, sourceLen,
      [](z_streamp s) { return inflateInit_(s, ZLIB_VERSION, sizeof(z_stream)); }, inflate,
      inflateEnd);
}

}  // namespace vex
