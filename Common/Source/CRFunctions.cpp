/*
 * Backs the library's small shared helpers: packed decimal digit work, text conversion between
 * UTF-16 and UTF-8, number and GUID parsing, class tests, bit reinterpretation and a byte hash.
 * Routines that take buffers convert in place and count the terminator, while the string versions
 * size a buffer, call them and strip that terminator again. Most of the code depends on its
 * arguments alone. The exception is the IsClassTest pointer, filled through the registrar at
 * start-up and used by ClassTestHook.
 */
#include "CRFunctions.h"

#include <bit>
#include <cstring>
#include <functional>

#include "Exceptions.h"
#include "Startup.h"
#include "SysUtils.h"

namespace vex {

// Constant-initialized, so it is already null when the registrar below is constructed.
// ClassTestHook calls through it without a check, so it must be set before the first class test.
TIsClassTest IsClassTest = nullptr;

namespace {

void InitializeCRFunctions() {
  // A test installed earlier is kept; the default only fills an empty pointer.
  if (IsClassTest == nullptr) IsClassTest = &IsClassNative;
}

TUnitRegistrar registrar(220, "CRFunctions", &InitializeCRFunctions);

// One byte packs the sign and the number of places, so the mask must be applied before any
// arithmetic.
int Places(const TBcd& bcd) { return bcd.SignSpecialPlaces & kBcdPlacesMask; }

}  // namespace

// ---- Packed decimals ----

int BcdSignificantDigits(const TBcd& bcd) {
  // For 100.20, stored as 1 0 0 2 0, first is 0 and last is 3, giving 4; inner zeros count, outer
  // ones do not.
  int first = -1;
  int last = -1;
  for (int i = 0; i < bcd.Precision; ++i)
    if (BcdDigit(bcd, i) != 0) {
      if (first < 0) first = i;
      last = i;
    }
  return first < 0 ? 0 : last - first + 1;
}

int BcdUsedScale(const TBcd& bcd) {
  const int places = Places(bcd);
  const int firstFraction = bcd.Precision - places;
  // Scans from the right: 123.40 with two places has firstFraction 3 and stops at index 3, giving
  // 1. The test against 0 matters when there are more places than digits, which makes
  // firstFraction negative.
  for (int i = bcd.Precision - 1; i >= firstFraction && i >= 0; --i)
    if (BcdDigit(bcd, i) != 0) return i - firstFraction + 1;
  return 0;
}

bool IsBcdIntegral(const TBcd& bcd) { return BcdUsedScale(bcd) == 0; }

bool RescaleBcd(const TBcd& source, TBcd& dest, int precision, int places) {
  if (precision > MaxFMTBcdFractionSize) return false;
  const int sourcePrecision = source.Precision;
  const int sourcePlaces = Places(source);
  // Digit i of the source; digits past its precision are 0 (the bytes there
  // are not part of the value and may hold anything).
  auto digit = [&](int i) { return i < 0 || i >= sourcePrecision ? 0 : BcdDigit(source, i); };
  bool result = true;
  dest = source;
  if (precision != sourcePrecision || places != sourcePlaces) {
    // Fewer places: the digits cut on the right must all be zero. 123.45 cut to one place loses
    // the 5, so the answer is false. The start index may be negative, which digit() reads as 0.
    if (sourcePlaces > places) {
      for (int i = sourcePrecision - (sourcePlaces - places); i < sourcePrecision; ++i)
        if (digit(i) != 0) result = false;
    }
    // Difference in integer digits. From precision 5, places 2 to precision 4, places 2 it is 3 -
    // 2 = 1, so 123.45 becomes 23.45 and the lost 1 gives false. A negative shift puts zeros in
    // front instead.
    const int shift = (sourcePrecision - sourcePlaces) - (precision - places);
    if (shift > 0)
      for (int i = 0; i < shift; ++i)
        if (digit(i) != 0) result = false;
    // Built in a temporary because dest may be the same object as source, whose digits are still
    // being read.
    TBcd shifted{};
    for (int i = 0; i < precision; ++i) SetBcdDigit(shifted, i, digit(i + shift));
    std::memcpy(dest.Fraction, shifted.Fraction, sizeof dest.Fraction);
  } else {
    // Same shape: clear what lies after the last digit.
    TBcd cleaned{};
    for (int i = 0; i < precision; ++i) SetBcdDigit(cleaned, i, digit(i));
    std::memcpy(dest.Fraction, cleaned.Fraction, sizeof dest.Fraction);
  }
  dest.Precision = static_cast<uint8_t>(precision);
  // Carries over the sign alone from the source byte; the places are the new ones.
  dest.SignSpecialPlaces =
      static_cast<uint8_t>((source.SignSpecialPlaces & kBcdSignBit) | (places & kBcdPlacesMask));
  return result;
}

// ---- Events and GUIDs ----

std::unique_ptr<TEvent> CreateManualResetEvent(bool initialState) {
  return std::make_unique<TEvent>(true, initialState);
}

bool TryParseGuid(std::string_view text, TGUID& guid) { return TryStringToGUID(text, guid); }

// ---- UTF-8 ----

int EncodeUtf8Buffer(char* dest, int maxDestBytes, const char16_t* source, int sourceChars) {
  if (source == nullptr) return 0;
  // Measuring only: the converter's count is returned as it is, with nothing added for a
  // terminator.
  if (dest == nullptr) return WideCharToMultiByte(CP_UTF8, source, sourceChars, nullptr, 0);
  if (maxDestBytes <= 0) return 0;
  // Whole characters only: what does not fit is cut at a character boundary.
  int n =
      WideCharToMultiByte(CP_UTF8, source, sourceChars, dest, maxDestBytes, nullptr, nullptr, true);
  // Text that already ends in a zero gets no second terminator.
  if (n == 0 || n > maxDestBytes || dest[n - 1] == 0) return n;
  if (n == maxDestBytes) {
    // Full: make room for the terminator by dropping the last character.
    while (n > 1 && (static_cast<unsigned char>(dest[n - 1]) & 0xC0) == 0x80) --n;
  } else {
    ++n;
  }
  dest[n - 1] = 0;
  return n;
}

int DecodeUtf8Buffer(char16_t* dest, int maxDestChars, const char* source, int sourceBytes) {
  if (source == nullptr) return 0;
  if (dest == nullptr || maxDestChars == 0)
    return MultiByteToWideChar(CP_UTF8, source, sourceBytes, nullptr, 0);
  int n = MultiByteToWideChar(CP_UTF8, source, sourceBytes, dest, maxDestChars, true);
  if (n > 0 && n <= maxDestChars && dest[n - 1] != 0) {
    // With room left the terminator is appended. In a full buffer it replaces the last unit, or
    // the whole pair if that unit is a low surrogate: 0061 D83D DE00 in 3 units becomes 0061 0000
    // and the answer is 2.
    if (n < maxDestChars)
      ++n;
    else if (n > 1 && dest[n - 1] >= 0xDC00 && dest[n - 1] <= 0xDFFF)
      --n;  // drop the whole surrogate pair
    dest[n - 1] = 0;
  }
  return n;
}

std::string WideToUtf8(std::u16string_view source) {
  if (source.empty()) return std::string();
  // A UTF-16 unit needs at most 3 UTF-8 bytes (a surrogate pair takes 4 for two units), and one
  // more byte holds the terminator, so nothing is cut.
  std::string buffer(3 * source.size() + 1, '\0');
  const int n = EncodeUtf8Buffer(buffer.data(), static_cast<int>(buffer.size()), source.data(),
                                 static_cast<int>(source.size()));
  if (n <= 0) return std::string();
  buffer.resize(static_cast<size_t>(n - 1));
  return buffer;
}

std::u16string Utf8ToWide(std::string_view source) {
  if (source.empty()) return std::u16string();
  // A UTF-8 sequence never yields more units than it has bytes, so this leaves room for the
  // terminator too.
  std::u16string buffer(source.size() + 1, u'\0');
  const int n = DecodeUtf8Buffer(buffer.data(), static_cast<int>(buffer.size()), source.data(),
                                 static_cast<int>(source.size()));
  if (n <= 0) return std::u16string();
  buffer.resize(static_cast<size_t>(n - 1));
  return buffer;
}

std::string AnsiToUtf8Text(const AnsiString& source) { return WideToUtf8(AnsiToWide(source)); }

AnsiString Utf8ToAnsiText(std::string_view source) { return WideToAnsi(Utf8ToWide(source)); }

// ---- Integers ----

bool TryParseUInt64(std::string_view text, uint64_t& value) { return TryStrToUInt64(text, value); }

uint64_t ParseUInt64(std::string_view text) {
  // Left unset on purpose: it is read only after the parse has succeeded.
  uint64_t value;
  if (!TryParseUInt64(text, value))
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

// ---- Pointers ----

int ComparePointers(const void* p, const void* q) {
  // std::less orders unrelated pointers consistently, which the built-in operator does not
  // promise.
  std::less<const void*> less;
  if (less(q, p)) return 1;
  if (less(p, q)) return -1;
  return 0;
}

// ---- Class tests ----

bool InheritsFromName(const TObject* obj, std::string_view className) {
  if (obj == nullptr) return false;
  for (const TMetaclass* c = obj->ClassType(); c != nullptr; c = c->ClassParent())
    if (c->ClassNameIs(className)) return true;
  return false;
}

bool IsClassNative(const TObject* obj, TClass cls) {
  return obj != nullptr && obj->InheritsFrom(cls);
}

bool IsClassByNameOf(const TObject* obj, TClass cls) {
  // The null check must come first, since the class name is read through cls.
  return cls != nullptr && InheritsFromName(obj, cls->ClassName());
}

// ---- Bits ----

float CRBitConverter::Int32BitsToSingle(int32_t value) { return std::bit_cast<float>(value); }

int32_t CRBitConverter::SingleToInt32Bits(float value) { return std::bit_cast<int32_t>(value); }

long double CRBitConverter::BytesToExtended(const std::vector<uint8_t>& value) {
  VEX_ASSERT_MSG(value.size() >= 10, "BytesToExtended: fewer than 10 bytes");
  // Zeroed first because a long double may be wider than the 10 bytes copied; the padding then has
  // a known value.
  long double result = 0;
  std::memcpy(&result, value.data(), 10);
  return result;
}

std::vector<uint8_t> CRBitConverter::ExtendedToBytes(long double value) {
  std::vector<uint8_t> bytes(10);
  std::memcpy(bytes.data(), &value, 10);
  return bytes;
}

// ---- Hash ----

namespace {

// k must lie in 1..31, as a shift by 32 is undefined; the callers use constants from 4 to 25.
inline uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// Each step can be undone, so two different states never merge here. The order and the rotation
// counts define the hash values.
inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c;
  a ^= Rot(c, 4);
  c += b;
  b -= a;
  b ^= Rot(a, 6);
  a += c;
  c -= b;
  c ^= Rot(b, 8);
  b += a;
  a -= c;
  a ^= Rot(c, 16);
  c += b;
  b -= a;
  b ^= Rot(a, 19);
  a += c;
  c -= b;
  c ^= Rot(b, 4);
  b += a;
}

inline void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b;
  c -= Rot(b, 14);
  a ^= c;
  a -= Rot(c, 11);
  b ^= a;
  b -= Rot(a, 25);
  c ^= b;
  c -= Rot(b, 16);
  a ^= c;
  a -= Rot(c, 4);
  b ^= a;
  b -= Rot(a, 14);
  c ^= b;
  c -= Rot(b, 24);
}

// Little-endian word of up to 4 bytes (missing high bytes are zero).
inline uint32_t Word32(const uint8_t* p, int count) {
  uint32_t w = 0;
  // Bytes 01 02 03 give 0x00030201. The cast precedes the shift so that a high byte moved by 24
  // bits stays unsigned.
  for (int i = 0; i < count; ++i) w |= static_cast<uint32_t>(p[i]) << (8 * i);
  return w;
}

}  // namespace

uint32_t HashBytes(const void* data, int length, int32_t seed) {
  // Unsigned arithmetic lets a negative seed wrap around harmlessly.
  uint32_t a = 0xDEADBEEFu + 4u * static_cast<uint32_t>(length) + static_cast<uint32_t>(seed);
  uint32_t b = a;
  uint32_t c = a;
  if (length <= 0) return c;
  // Read byte by byte, which gives the same words whatever the alignment.
  const uint8_t* k = static_cast<const uint8_t*>(data);
  // Strictly greater, so the last 1 to 12 bytes are left for Final: 24 bytes take one Mix, 25 take
  // two.
  while (length > 12) {
    a += Word32(k, 4);
    b += Word32(k + 4, 4);
    c += Word32(k + 8, 4);
    Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  a += Word32(k, std::min(length, 4));
  if (length > 4) b += Word32(k + 4, std::min(length - 4, 4));
  // The length is 9 to 12 here, so Word32 reads 1 to 4 bytes.
  if (length > 8) c += Word32(k + 8, length - 8);
  Final(a, b, c);
  return c;
}

}  // namespace vex
