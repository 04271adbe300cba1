#include "DBFUtils.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Exceptions.h"
#include "FileOps.h"
#include "Format.h"
#include "MemData.h"
#include "NumText.h"
#include "SysUtils.h"
#include "Variants.h"  // IsAscii: plain ASCII reads the same in every code page

namespace vex {

std::string DBFFormatName(TDBFFormat format) {
  static const char* const kNames[] = {"dfdBaseIII", "dfdBaseIV",      "dfdBaseV",  "dfdBaseVII",
                                       "dfFoxPro2",  "dfVisualFoxPro", "dfHiPerSix"};
  return format <= dfHiPerSix ? kNames[format] : IntToStr(format);
}

namespace {

// Per code page: the Windows code page, the driver byte written, the bytes read.
struct TLangDriverRow {
  unsigned WindowsCodePage;
  uint8_t Written;
  std::initializer_list<uint8_t> Read;
};

const std::array<TLangDriverRow, kDBFCodePageCount>& LangDriverRows() {
  static const std::array<TLangDriverRow, kDBFCodePageCount> kRows = {{
      {0, 0x00, {}},
      {437, 0x01, {0x01, 0x09, 0x0B, 0x0D, 0x0F, 0x11, 0x15, 0x18, 0x19, 0x1B}},
      {737, 0x6A, {0x6A, 0x86}},
      {850, 0x02, {0x02, 0x0A, 0x0E, 0x10, 0x12, 0x14, 0x16, 0x1A, 0x1D, 0x25, 0x37}},
      {852, 0x64, {0x1F, 0x22, 0x23, 0x40, 0x64, 0x87}},
      {857, 0x6B, {0x6B, 0x88}},
      {860, 0x24, {0x24}},
      {861, 0x67, {0x67}},
      {863, 0x6C, {0x1C, 0x6C}},
      {865, 0x66, {0x08, 0x17, 0x66}},
      {866, 0x65, {0x26, 0x65}},
      {874, 0x7C, {0x50, 0x7C}},
      {932, 0x7B, {0x13, 0x7B}},
      {936, 0x7A, {0x4D, 0x7A}},
      {950, 0x78, {0x4F, 0x78}},
      {949, 0x79, {0x4E, 0x79}},
      {1250, 0xC8, {0xC8}},
      {1251, 0xC9, {0xC9}},
      {1252, 0x03, {0x03, 0x57, 0x58, 0x59}},
      {1253, 0xCB, {0xCB}},
      {1254, 0xCA, {0xCA}},
      {1255, 0x7D, {0x7D}},
      {1256, 0x7E, {0x7E}},
      {1257, 0xCC, {0xCC}},
  }};
  return kRows;
}

void PutBE(uint64_t value, uint8_t* out, int size) {
  for (int i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

uint64_t GetBE(const uint8_t* in, int size) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | in[i];
  return v;
}

TDBFClock& Clock() {
  static TDBFClock clock;
  return clock;
}

TDBFDamageNotice& DamageNotice() {
  static TDBFDamageNotice hook;
  return hook;
}

}  // namespace

unsigned DBFCodePageToWindows(TDBFCodePage codePage) {
  return codePage < kDBFCodePageCount ? LangDriverRows()[codePage].WindowsCodePage : 0;
}

uint8_t CodePageToLangDriver(TDBFCodePage codePage) {
  return codePage < kDBFCodePageCount ? LangDriverRows()[codePage].Written : 0;
}

TDBFCodePage LangDriverToCodePage(uint8_t langDriver) {
  const auto& rows = LangDriverRows();
  for (int i = 1; i < kDBFCodePageCount; ++i) {
    for (uint8_t b : rows[i].Read) {
      if (b == langDriver) return static_cast<TDBFCodePage>(i);
    }
  }
  return dpDefault;
}

uint32_t Swap16(uint32_t value) {
  return (value & 0xFFFF0000u) | ((value & 0xFF) << 8) | ((value >> 8) & 0xFF);
}
uint32_t Swap32(uint32_t value) { return __builtin_bswap32(value); }
uint64_t Swap64(uint64_t value) { return __builtin_bswap64(value); }

void EncodeInt32Key(int32_t value, uint8_t out[4]) {
  PutBE(static_cast<uint32_t>(value) ^ 0x80000000u, out, 4);
}

void EncodeInt64Key(int64_t value, uint8_t out[8]) {
  PutBE(static_cast<uint64_t>(value) ^ 0x8000000000000000ull, out, 8);
}

void EncodeDBase7Integer(int32_t value, uint8_t out[4]) {
  if (value == INT32_MIN) throw Exception("Integer value $80000000 not allowed");
  if (value == 0) {
    std::memset(out, 0, 4);
    return;
  }
  EncodeInt32Key(value, out);
}

int32_t DecodeDBase7Integer(const uint8_t in[4]) {
  const uint32_t v = static_cast<uint32_t>(GetBE(in, 4));
  return v == 0 ? 0 : static_cast<int32_t>(v ^ 0x80000000u);
}

void EncodeOrderedDouble(double value, uint8_t out[8]) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  bits = value < 0 ? ~bits : bits | 0x8000000000000000ull;
  PutBE(bits, out, 8);
}

double DecodeOrderedDouble(const uint8_t in[8]) {
  uint64_t bits = GetBE(in, 8);
  if (bits == 0) return 0.0;
  bits = (bits & 0x8000000000000000ull) ? bits & ~0x8000000000000000ull : ~bits;
  return std::bit_cast<double>(bits);
}

void EncodeTimeStampKey(TDateTime value, uint8_t out[8]) {
  if (value == 0) {
    std::memset(out, 0, 8);
    return;
  }
  const double msecs = TimeStampToMSecs(DateTimeToTimeStamp(value));
  PutBE(std::bit_cast<uint64_t>(msecs), out, 8);
}

TDateTime DecodeTimeStampKey(const uint8_t in[8]) {
  const uint64_t bits = GetBE(in, 8);
  if (bits == 0) return 0;
  const double msecs = std::trunc(std::bit_cast<double>(bits));
  // A stored count outside the calendar is damage, not a date.
  if (!(msecs >= 86400000.0 && msecs < 3652060.0 * 86400000.0)) {
    throw EConvertError(Format("Time stamp %g is outside the calendar", msecs));
  }
  return TimeStampToDateTime(MSecsToTimeStamp(msecs));
}

AnsiString NameFromBytes(const uint8_t* bytes, size_t size) {
  size_t n = 0;
  while (n < size && bytes[n] != 0) ++n;
  return AnsiString(reinterpret_cast<const char*>(bytes), n);
}

namespace {

// Whether the bytes are one character repeated, blanks around it allowed.
bool IsFieldOfMark(std::string_view bytes, char mark) {
  const size_t first = bytes.find_first_not_of(' ');
  if (first == std::string_view::npos || bytes[first] != mark) return false;
  const size_t last = bytes.find_last_not_of(' ');
  return bytes.substr(first, last - first + 1).find_first_not_of(mark) == std::string_view::npos;
}

}  // namespace

bool IsNumberFieldOfMarks(std::string_view bytes) { return IsFieldOfMark(bytes, '*'); }

bool IsDateFieldOfZeros(std::string_view bytes) { return IsFieldOfMark(bytes, '0'); }

TVirtualValue VirtualInteger(int64_t value) {
  TVirtualValue r;
  r.ValueType = vrInteger;
  r.IntValue = value;
  r.FloatValue = static_cast<double>(value);
  r.Value = Variant(value);
  return r;
}

TVirtualValue VirtualFloat(double value) {
  TVirtualValue r;
  r.ValueType = vrFloat;
  r.FloatValue = value;
  r.Value = Variant(value);
  return r;
}

TVirtualValue VirtualAnsiString(AnsiString value) {
  TVirtualValue r;
  r.ValueType = vrAnsiString;
  r.Value = Variant::FromAnsi(value);
  r.AnsiStrValue = std::move(value);
  return r;
}

TVirtualValue VirtualWideString(std::u16string value) {
  TVirtualValue r;
  r.ValueType = vrWideString;
  r.Value = Variant(value);
  r.WideStrValue = std::move(value);
  return r;
}

TVirtualValue VirtualBlob(const std::string& bytes) {
  TVirtualValue r;
  r.ValueType = vrBlob;
  r.Value = VarByteArrayOf(bytes.data(), bytes.size());
  return r;
}

TVirtualValue VirtualFromVariant(const Variant& value) {
  const TVarType type = value.VType();
  if (value.IsClear()) return TVirtualValue();
  if (value.IsArray()) {
    return VirtualBlob(std::string(static_cast<const char*>(value.Data()), value.ElementCount()));
  }
  switch (type) {
    case varBoolean:
      return VirtualInteger(value.ToBoolean() ? 1 : 0);
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
      return VirtualFloat(value.ToDouble());
    case varString:
      return VirtualAnsiString(value.ToAnsiString());
    case varOleStr:
    case varUString:
      return VirtualWideString(value.ToUnicodeString());
    default:
      return value.IsNumeric() ? VirtualInteger(value.ToInt64())
                               : VirtualWideString(value.ToUnicodeString());
  }
}

bool VirtualContainsValue(const TVirtualValue& value) {
  return value.ValueType != vrNull && !value.Value.IsClear();
}

namespace {

// The text of digits / 10^scale (digits below 2^40, scale at most 15): the
// integer part (a zero when there is none), then, for a scale, a point and
// scale digits (the zeros after the point included). Written in place from
// the last digit back, two at a time: the length is known from the count of
// digits, and no digit is copied twice. Its length.
size_t WriteScaledDigits(uint64_t digits, int scale, bool negative, char* out) {
  static constexpr uint64_t kTens[] = {
      1,        10,        100,        1000,        10000,        100000,        1000000,
      10000000, 100000000, 1000000000, 10000000000, 100000000000, 1000000000000, 10000000000000};
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The count of digits from the bits: floor(bits * log10(2)), one more
  // unless digits lies below that power of ten.
  const int estimate = (std::bit_width(digits | 1) * 1233) >> 12;
  const int count = std::max(estimate + (digits >= kTens[estimate] ? 1 : 0), 1);
  const size_t size = (negative ? 1 : 0) + size_t(count > scale ? count - scale : 1) +
                      (scale > 0 ? size_t(scale) + 1 : 0);
  char* at = out + size;
  auto putPair = [&](uint64_t pair) {
    at -= 2;
    at[0] = kPairs[2 * pair];
    at[1] = kPairs[2 * pair + 1];
  };
  uint64_t rest = digits;
  // The fraction's digits; past the digits given they are the zeros after
  // the point.
  int left = scale;
  for (; left >= 2; left -= 2, rest /= 100) putPair(rest % 100);
  if (left > 0) {
    *--at = char('0' + rest % 10);
    rest /= 10;
  }
  if (scale > 0) *--at = '.';
  for (; rest >= 100; rest /= 100) putPair(rest % 100);
  if (rest >= 10) {
    putPair(rest);
  } else {
    *--at = char('0' + rest);
  }
  if (negative) *--at = '-';
  VEX_ASSERT(at == out);
  return size;
}

}  // namespace

size_t ShortestFixedText(double value, char* out) {
  // The short way: with k decimals (k from 0 up), n = |value| * 10^k
  // rounded. n / 10^k, both exact (n below 2^40, k at most 15), divides to
  // the double nearest the decimal, as reading the text does: when that is
  // value, the text reads back. Only while 10^-k is at least two units in
  // the last place of value: then no other decimal of k places reads back
  // (they lie 10^-k apart, the doubles reading back to value within half a
  // unit), and a product rounded to the wrong integer (only near a half)
  // names a decimal that does not read back either. So the first k found
  // is the fewest decimals, and its decimal the one the exact conversion
  // writes.
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // 10^-k, each the double nearest it, as 1.0 / kPowers[k] divides to.
  static constexpr double kInverses[] = {1e-0, 1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                         1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};
  static constexpr double kLimit = 1099511627776.0;  // 2^40
  // Rounds a double in [0, 2^52) to the nearest integer, ties to even, as
  // nearbyint does in the default rounding mode, without its call: at 2^52
  // the doubles are the integers, so the sum rounds and the difference is
  // exact.
  static constexpr double kTwo52 = 4503599627370496.0;
  const double magnitude = std::fabs(value);
  if (magnitude > 0 && magnitude < kLimit) {
    // The next double up, one unit in the last place away (a positive
    // finite double's bits count up with it).
    const double ulp = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) + 1) - magnitude;
    for (int k = 0; k < 16 && kInverses[k] >= 2 * ulp; ++k) {
      const double scaled = magnitude * kPowers[k];
      if (scaled >= kLimit) break;
      const double n = (scaled + kTwo52) - kTwo52;
      // When n / 10^k divides back to value, scaled lies within one and a
      // half units in its last place of n (value is n / 10^k within half a
      // unit of its own, scaled the product within half a unit of scaled's;
      // times 10^k a unit of value is at most two of scaled's). Farther off,
      // and scaled * 2^-51 is two units at least, the division (its latency
      // the most of a try) cannot succeed: the next k is tried without it.
      if (std::fabs(scaled - n) > scaled * 0x1p-51) continue;
      if (n / kPowers[k] != magnitude) continue;
      return WriteScaledDigits(static_cast<uint64_t>(n), k, std::signbit(value), out);
    }
  }
  const auto res = std::to_chars(out, out + 400, value, std::chars_format::fixed);
  return size_t(res.ptr - out);
}

std::string BlobBytes(const TVirtualValue& value) {
  const Variant& v = value.Value;
  if (v.VType() == (varArray | varByte)) {
    return std::string(static_cast<const char*>(v.Data()), v.ElementCount());
  }
  if (v.VType() == varByRef && v.Object()) {
    auto* blob = static_cast<TBlob*>(v.Object());
    std::string bytes(size_t(blob->GetSize()), '\0');
    if (!bytes.empty()) blob->Read(0, int(bytes.size()), bytes.data());
    return bytes;
  }
  throw Exception(Format("Unknown v_type %d", int(v.VType())));
}

std::string ValueText(const TVirtualValue& value) {
  switch (value.ValueType) {
    case vrNull:
      return {};
    case vrInteger:
      return IntToStr(value.IntValue);
    case vrFloat: {
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, value.FloatValue);
      return std::string(buf, res.ptr);
    }
    case vrString:
    case vrAnsiString:
      return IsAscii(value.AnsiStrValue) ? value.AnsiStrValue : AnsiToUtf8(value.AnsiStrValue);
    case vrWideString:
      return Utf16ToUtf8(value.WideStrValue);
    case vrBlob:
      return BlobBytes(value);
  }
  return {};
}

double ValueNumber(const TVirtualValue& value, const std::string& fieldName) {
  switch (value.ValueType) {
    case vrInteger:
      return double(value.IntValue);
    case vrFloat:
      return value.FloatValue;
    default: {
      const std::string text = Trim(ValueText(value));
      long double number = 0;
      // A number beyond a double's range reads back as no number either.
      if (!TryStrToFloat(text, number) || !std::isfinite(double(number))) {
        throw EConvertError(Format("Field %s: '%s' is not a valid number", fieldName, text));
      }
      return double(number);
    }
  }
}

std::string ValueBytes(const TVirtualValue& value, unsigned codePage) {
  const unsigned page = codePage == 0 ? GetACP() : codePage;
  switch (value.ValueType) {
    case vrString:
    case vrAnsiString:
      return IsAscii(value.AnsiStrValue) ? value.AnsiStrValue
                                         : ConvertCodePage(value.AnsiStrValue, GetACP(), page);
    case vrWideString:
      return WideToAnsi(value.WideStrValue, page);
    case vrBlob:
      return BlobBytes(value);
    default:
      throw Exception(Format("Unknown ValueType %d", static_cast<int>(value.ValueType)));
  }
}

int64_t WriteBytesAt(TFileStream& stream, int64_t offset, std::string_view bytes) {
  return stream.WriteAt(offset, bytes.data(), bytes.size());
}

void SetDBFClock(TDBFClock clock) { Clock() = std::move(clock); }

TDateTime DBFToday() { return Clock() ? Clock()() : Date(); }

void SetDBFDamageNotice(TDBFDamageNotice hook) { DamageNotice() = std::move(hook); }

void NoticeDBFDamage(const std::string& message) {
  if (DamageNotice()) {
    DamageNotice()(message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

}  // namespace vex
