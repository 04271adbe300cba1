// CRFunctions: small shared routines: digit-level operations on packed
// decimals, UTF-16 / UTF-8 buffer conversions, unsigned 64-bit parsing,
// pointer arithmetic, tick arithmetic, bit reinterpretation (CRBitConverter)
// and a 32-bit hash of a byte buffer. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CodePages.h"
#include "FMTBcd.h"
#include "Guid.h"
#include "Metaclass.h"
#include "SyncObjs.h"

namespace vex {

// ---- Packed decimals ----

// Digits from the first to the last non-zero digit, both included; 0 for zero.
int BcdSignificantDigits(const TBcd& bcd);
// Fraction digits up to the last non-zero one.
int BcdUsedScale(const TBcd& bcd);
bool IsBcdIntegral(const TBcd& bcd);
// Copies a value to another precision and number of places, keeping the
// decimal point. False (with the digits still cut) when a non-zero digit is
// lost; precision above 64 answers false and leaves dest untouched.
bool RescaleBcd(const TBcd& source, TBcd& dest, int precision, int places);

// ---- Events and GUIDs ----

// A new unnamed manual-reset event in the given state. (The platform's event
// is a user-space object whose creation cannot fail, so the named retry and
// "Cannot create event" error of a system event never arise.)
std::unique_ptr<TEvent> CreateManualResetEvent(bool initialState);
// The braced 8-4-4-4-12 hexadecimal form; false, guid unchanged, on any other text.
bool TryParseGuid(std::string_view text, TGUID& guid);

// ---- UTF-8 ----

// Converts sourceChars UTF-16 units into at most maxDestBytes bytes and
// terminates them: the answer is the byte count including the terminator
// (a character that does not fit whole is dropped). nil source: 0; nil
// dest: the bytes the UTF-8 form needs.
int EncodeUtf8Buffer(char* dest, int maxDestBytes, const char16_t* source, int sourceChars);
// The same from UTF-8 to UTF-16: character count including the terminator; a
// surrogate pair that does not fit whole is dropped. nil dest or
// maxDestChars 0: the units needed.
int DecodeUtf8Buffer(char16_t* dest, int maxDestChars, const char* source, int sourceBytes);
std::string WideToUtf8(std::u16string_view source);
std::u16string Utf8ToWide(std::string_view source);
// ANSI text of the process code page to UTF-8 and back.
std::string AnsiToUtf8Text(const AnsiString& source);
AnsiString Utf8ToAnsiText(std::string_view source);

// ---- Integers ----

// The platform's TryStrToUInt64: optional blanks, optional "+" (or "-" before
// zeros only: "-0" is 0, "-1" fails), decimal digits, or hexadecimal digits
// after "$", "x", "X", "0x" or "0X"; nothing may follow; overflow fails.
bool TryParseUInt64(std::string_view text, uint64_t& value);
// Raises EConvertError "'<text>' is not a valid integer value".
uint64_t ParseUInt64(std::string_view text);

// ---- Pointers, strings, ticks ----

inline void* OffsetPointer(void* p, ptrdiff_t offset) { return static_cast<char*>(p) + offset; }
inline const void* OffsetPointer(const void* p, ptrdiff_t offset) {
  return static_cast<const char*>(p) + offset;
}
// 1 when q lies below p, -1 when p lies below q, 0 when equal.
int ComparePointers(const void* p, const void* q);
inline int AnsiLength(const AnsiString& s) { return static_cast<int>(s.size()); }
inline void SetAnsiLength(AnsiString& s, int count) { s.resize(static_cast<size_t>(count)); }
// Milliseconds from start to now, across the 32-bit wrap of the tick counter.
inline uint32_t ElapsedTicks(uint32_t start, uint32_t now) { return now - start; }

// ---- Class tests ----

// The object's class or one of its ancestors is exactly (case-sensitively)
// that name; false for nil.
bool InheritsFromName(const TObject* obj, std::string_view className);
// The descriptor-chain test.
bool IsClassNative(const TObject* obj, TClass cls);
// InheritsFromName with the class's name (class identities may differ
// between loadable modules).
bool IsClassByNameOf(const TObject* obj, TClass cls);
// The class test of the library's error handlers, chosen at unit start-up:
// IsClassNative (the library is linked into the program, never loaded as a
// module of its own).
using TIsClassTest = bool (*)(const TObject* obj, TClass cls);
extern TIsClassTest IsClassTest;
inline bool ClassTestHook(const TObject* obj, TClass cls) { return IsClassTest(obj, cls); }

// ---- Bits ----

class CRBitConverter {
 public:
  CRBitConverter() = delete;
  static float Int32BitsToSingle(int32_t value);
  static int32_t SingleToInt32Bits(float value);
  // The first 10 bytes as an x87 80-bit extended value.
  static long double BytesToExtended(const std::vector<uint8_t>& value);
  static std::vector<uint8_t> ExtendedToBytes(long double value);
};

// ---- Hash ----

// The lookup3 byte hash (hashlittle) whose three state words all start at
// 0xDEADBEEF + 4 × length + seed.
uint32_t HashBytes(const void* data, int length, int32_t seed);

}  // namespace vex
