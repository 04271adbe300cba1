/*
 * Converts text between ANSI strings, UTF-16 and byte arrays, reads and writes numbers in raw or
 * array memory, copies byte ranges and builds UTF-16 text. Conversions between two different
 * encodings pass through UTF-16: the source decodes to a wide string, which the target encodes.
 * The range helpers at the top guard array access and raise one common exception; the raw-pointer
 * helpers have no size to check against and leave that to the caller. The encoding objects are
 * shared and handed out as plain pointers, so comparing pointers is enough to tell whether two
 * encodings are the same.
 */
#include "CLRClasses.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "ByteOrder.h"
#include "CRFunctions.h"
#include "Exceptions.h"

namespace vex {

namespace {

[[noreturn]] void RaiseInvalidBufferLength() { throw Exception("Invalid buffer length"); }

// A range of count elements from index must lie inside size elements.
void CheckRange(int64_t index, int64_t count, int64_t size) {
  // Callers widen their int arguments to 64 bits, so index + count cannot wrap past the limit. The
  // end itself is allowed: with size 4, index 2 and count 2 pass, index 4 and count 0 pass, index
  // 2 and count 3 raise.
  if (index < 0 || count < 0 || index + count > size) RaiseInvalidBufferLength();
}

// The characters [charIndex, charIndex + charCount) of a text (charIndex 1-based).
template <class TString>
TString CharRange(const TString& chars, int charIndex, int charCount) {
  // Taking 1 off charIndex gives the 0-based start, so charIndex 0 becomes -1 and raises. For
  // "abcd", charIndex 2 and charCount 3 select "bcd".
  CheckRange(static_cast<int64_t>(charIndex) - 1, charCount, static_cast<int64_t>(chars.size()));
  return chars.substr(static_cast<size_t>(charIndex - 1), static_cast<size_t>(charCount));
}

// Bytes [index, index + count) of an array.
std::string_view ByteRange(const TBytes& bytes, int index, int count) {
  // The view returned below points into bytes and holds no copy, so it must be used before the
  // array is resized or destroyed.
  CheckRange(index, count, static_cast<int64_t>(bytes.size()));
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + index,
                          static_cast<size_t>(count));
}

// The target array is never enlarged: data that does not fit raises before a byte is written,
// which leaves the array as it was.
void PutBytes(std::string_view data, TBytes& bytes, int byteIndex) {
  CheckRange(byteIndex, static_cast<int64_t>(data.size()), static_cast<int64_t>(bytes.size()));
  // An empty vector or view may have a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (!data.empty()) std::memcpy(bytes.data() + byteIndex, data.data(), data.size());
}

TBytes ToBytes(std::string_view data) { return TBytes(data.begin(), data.end()); }

// Call this directly after the failed conversion, since another system call in between could
// replace the last-error value it reads.
[[noreturn]] void RaiseConversionError() { RaiseLastOSError(GetLastError()); }

// Values at an offset of raw memory whose extent the caller vouches for
// (Marshal works on addresses, as the unmanaged memory it stands for does).
template <ByteOrderValue T>
T ReadAt(const void* p, ptrdiff_t ofs) {
  // The span covers exactly the bytes of one T, starting at p + ofs, so the value is read from
  // offset 0 of it. A negative ofs reaches memory before p.
  return ReadLE<T>(ByteSpan(static_cast<const char*>(p) + ofs, sizeof(T)), 0);
}

// The type_identity_t parameter keeps T from being deduced from the value. Callers have to spell T
// out, so the number of bytes written is visible at the call and does not hang on the argument's
// type.
template <ByteOrderValue T>
void WriteAt(void* p, ptrdiff_t ofs, std::type_identity_t<T> value) {
  WriteLE<T>(ByteSpan(static_cast<char*>(p) + ofs, sizeof(T)), 0, value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoding

std::string Encoding::GetString(const TBytes& bytes) const {
  // GetWideString is virtual, so this one body serves every encoding: the descendant decodes to
  // UTF-16 and the result becomes UTF-8.
  return WideToUtf8(GetWideString(bytes));
}

std::string Encoding::GetString(const TBytes& bytes, int index, int count) const {
  return WideToUtf8(GetWideString(bytes, index, count));
}

Encoding* Encoding::Default() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together, and its address stays the same from then on.
  static ANSIEncoding encoding;
  return &encoding;
}

// Since this is the ANSI object, bytes above 127 are kept and not rejected, and Convert between
// ASCII() and ANSI() is a plain copy.
Encoding* Encoding::ASCII() { return Default(); }

Encoding* Encoding::ANSI() { return Default(); }

Encoding* Encoding::Unicode() {
  static UnicodeEncoding encoding;
  return &encoding;
}

Encoding* Encoding::BigEndianUnicode() {
  static BigEndianUnicodeEncoding encoding;
  return &encoding;
}

Encoding* Encoding::UTF8() {
  static UTF8Encoding encoding;
  return &encoding;
}

Encoding* Encoding::GetEncoding(unsigned codePage) {
  // The shared objects are tried first so that these code pages never get a second object in the
  // cache; Convert would then no longer see the two as the same encoding.
  if (codePage == CP_UTF16LE) return Unicode();
  if (codePage == CP_UTF16BE) return BigEndianUnicode();
  if (codePage == CP_UTF8) return UTF8();
  if (codePage == GetACP()) return ANSI();
  // The cache is shared by every thread that asks for an encoding: locked.
  static std::mutex lock;
  // Callers keep raw pointers to the entries. When the vector grows it moves only the unique_ptrs,
  // so the encodings stay at their addresses. Entries must not be removed, or those pointers would
  // dangle.
  static std::vector<std::unique_ptr<CodePageEncoding>> cache;
  // The lock spans both search and insertion. Otherwise two threads could each add an object for
  // the same code page, or one could walk the vector while the other reallocates it.
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& e : cache)
    if (e->CodePage() == codePage) return e.get();
  // The constructor only stores the number. A code page the system does not know is therefore
  // noticed at the first conversion, not here.
  cache.push_back(std::make_unique<CodePageEncoding>(codePage));
  return cache.back().get();
}

TBytes Encoding::Convert(const Encoding* srcEncoding, const Encoding* dstEncoding,
                         const TBytes& bytes) {
  return Convert(srcEncoding, dstEncoding, bytes, 0, static_cast<int>(bytes.size()));
}

TBytes Encoding::Convert(const Encoding* srcEncoding, const Encoding* dstEncoding,
                         const TBytes& bytes, int index, int count) {
  // With one and the same encoding the bytes are copied without being decoded, so sequences that
  // are malformed in that encoding come through unchanged. The range is still checked.
  if (srcEncoding == dstEncoding) return ToBytes(ByteRange(bytes, index, count));
  return dstEncoding->GetBytes(srcEncoding->GetWideString(bytes, index, count));
}

// ---------------------------------------------------------------------------
// ANSIEncoding

TBytes ANSIEncoding::GetBytes(const AnsiString& chars) const { return ToBytes(chars); }

int ANSIEncoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const {
  if (charCount <= 0) return charCount;
  // An AnsiString element is one byte, so the number of bytes stored equals charCount.
  PutBytes(CharRange(chars, charIndex, charCount), bytes, byteIndex);
  return charCount;
}

TBytes ANSIEncoding::GetBytes(const std::u16string& chars) const {
  return GetBytes(WideToAnsi(chars));
}

int ANSIEncoding::GetBytes(const std::u16string& chars, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const {
  return GetBytes(WideToAnsi(chars), charIndex, charCount, bytes, byteIndex);
}

AnsiString ANSIEncoding::GetAnsiString(const TBytes& bytes) const {
  return GetAnsiString(bytes, 0, static_cast<int>(bytes.size()));
}

AnsiString ANSIEncoding::GetAnsiString(const TBytes& bytes, int index, int count) const {
  // A count of 0 returns before the range check, so index is not looked at; a negative count goes
  // on to ByteRange and raises.
  if (count == 0) return AnsiString();
  return AnsiString(ByteRange(bytes, index, count));
}

std::u16string ANSIEncoding::GetWideString(const TBytes& bytes) const {
  return AnsiToWide(GetAnsiString(bytes));
}

std::u16string ANSIEncoding::GetWideString(const TBytes& bytes, int index, int count) const {
  return AnsiToWide(GetAnsiString(bytes, index, count));
}

// ---------------------------------------------------------------------------
// UnicodeEncoding

TBytes UnicodeEncoding::GetBytes(const AnsiString& chars) const {
  return GetBytes(AnsiToWide(chars));
}

int UnicodeEncoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                              int byteIndex) const {
  return GetBytes(AnsiToWide(chars), charIndex, charCount, bytes, byteIndex);
}

TBytes UnicodeEncoding::GetBytes(const std::u16string& chars) const {
  TBytes bytes(2 * chars.size());
  // This call is virtual: for a BigEndianUnicodeEncoding it runs that class's range form, which is
  // why the class needs no whole-string version of its own. The buffer must already hold two bytes
  // per unit, because the range form does not resize it.
  GetBytes(chars, 1, static_cast<int>(chars.size()), bytes, 0);
  return bytes;
}

int UnicodeEncoding::GetBytes(const std::u16string& chars, int charIndex, int charCount,
                              TBytes& bytes, int byteIndex) const {
  if (charCount <= 0) return 2 * charCount;
  const std::u16string units = CharRange(chars, charIndex, charCount);
  // The whole target range is checked before the loop, so a failure writes nothing. The product is
  // formed in 64 bits, as twice a large charCount would not fit an int.
  CheckRange(byteIndex, 2 * static_cast<int64_t>(charCount), static_cast<int64_t>(bytes.size()));
  // Each unit goes out low byte first: U+0041 as the first unit with byteIndex 4 puts 41 at byte 4
  // and 00 at byte 5.
  for (int i = 0; i < charCount; ++i)
    WriteLE16(ByteSpan(bytes), static_cast<size_t>(byteIndex + 2 * i),
              units[static_cast<size_t>(i)]);
  return 2 * charCount;
}

AnsiString UnicodeEncoding::GetAnsiString(const TBytes& bytes) const {
  // Decoding goes through the virtual GetWideString, so the big-endian descendant gets its own
  // byte order here without overriding this method.
  return WideToAnsi(GetWideString(bytes));
}

AnsiString UnicodeEncoding::GetAnsiString(const TBytes& bytes, int index, int count) const {
  return WideToAnsi(GetWideString(bytes, index, count));
}

std::u16string UnicodeEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideString(bytes, 0, static_cast<int>(bytes.size()));
}

std::u16string UnicodeEncoding::GetWideString(const TBytes& bytes, int index, int count) const {
  if (count == 0) return std::u16string();
  const std::string_view range = ByteRange(bytes, index, count);
  // The division drops an odd last byte: 5 bytes give 2 units and the fifth is ignored.
  std::u16string text(static_cast<size_t>(count / 2), u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = ReadLE16(ByteSpan(range.data(), range.size()), 2 * i);
  return text;
}

// ---------------------------------------------------------------------------
// BigEndianUnicodeEncoding

int BigEndianUnicodeEncoding::GetBytes(const std::u16string& chars, int charIndex, int charCount,
                                       TBytes& bytes, int byteIndex) const {
  // The base class checks the ranges and writes little-endian pairs; the loop below then swaps
  // each pair in place. U+0041 is first stored as 41 00 and ends as 00 41.
  const int written = UnicodeEncoding::GetBytes(chars, charIndex, charCount, bytes, byteIndex);
  for (int i = 0; i < charCount && byteIndex + 2 * i + 1 < static_cast<int>(bytes.size()); ++i)
    std::swap(bytes[static_cast<size_t>(byteIndex + 2 * i)],
              bytes[static_cast<size_t>(byteIndex + 2 * i + 1)]);
  return written;
}

std::u16string BigEndianUnicodeEncoding::GetWideString(const TBytes& bytes, int index,
                                                       int count) const {
  if (count <= 0) return std::u16string();
  CheckRange(index, count, static_cast<int64_t>(bytes.size()));
  // Swapped pairs up to and including a zero unit; the rest stays zero.
  TBytes swapped(static_cast<size_t>(count), 0);
  int written = 0;
  // Only complete pairs are taken, so an odd last byte is left out. For the bytes 00 41 00 00 00
  // 42 the loop stores 41 00 00 00 and stops at the zero unit. The result still has 3 units,
  // U+0041 and two zeros, because its length comes from count and not from where the text ended.
  for (int src = index; src + 1 < index + count && written < count - 1; src += 2) {
    swapped[static_cast<size_t>(written)] = bytes[static_cast<size_t>(src + 1)];
    swapped[static_cast<size_t>(written + 1)] = bytes[static_cast<size_t>(src)];
    written += 2;
    if (bytes[static_cast<size_t>(src)] == 0 && bytes[static_cast<size_t>(src + 1)] == 0) break;
  }
  // The class name in front is essential: an unqualified call would dispatch back to this override
  // and recurse without end.
  return UnicodeEncoding::GetWideString(swapped, 0, count);
}

// ---------------------------------------------------------------------------
// UTF8Encoding

TBytes UTF8Encoding::GetBytes(const AnsiString& chars) const {
  return ToBytes(WideToUtf8(AnsiToWide(chars)));
}

int UTF8Encoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const {
  if (charCount <= 0) return charCount;
  // The range is cut before conversion, so charIndex and charCount count characters of the ANSI
  // text and not bytes of the UTF-8 result.
  const std::string utf8 = WideToUtf8(AnsiToWide(CharRange(chars, charIndex, charCount)));
  PutBytes(utf8, bytes, byteIndex);
  return static_cast<int>(utf8.size());
}

TBytes UTF8Encoding::GetBytes(const std::u16string& chars) const {
  return ToBytes(WideToUtf8(chars));
}

int UTF8Encoding::GetBytes(const std::u16string& chars, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) const {
  if (charCount <= 0) return 0;
  const std::string utf8 = WideToUtf8(CharRange(chars, charIndex, charCount));
  PutBytes(utf8, bytes, byteIndex);
  // The result is the UTF-8 length, which can exceed charCount: the single unit U+00E9 becomes C3
  // A9 and returns 2. Callers should advance byteIndex by this value.
  return static_cast<int>(utf8.size());
}

AnsiString UTF8Encoding::GetAnsiString(const TBytes& bytes) const {
  return GetAnsiString(bytes, 0, static_cast<int>(bytes.size()));
}

AnsiString UTF8Encoding::GetAnsiString(const TBytes& bytes, int index, int count) const {
  if (count == 0) return AnsiString();
  return WideToAnsi(Utf8ToWide(ByteRange(bytes, index, count)));
}

std::u16string UTF8Encoding::GetWideString(const TBytes& bytes) const {
  return GetWideString(bytes, 0, static_cast<int>(bytes.size()));
}

std::u16string UTF8Encoding::GetWideString(const TBytes& bytes, int index, int count) const {
  if (count == 0) return std::u16string();
  return Utf8ToWide(ByteRange(bytes, index, count));
}

// ---------------------------------------------------------------------------
// CodePageEncoding

TBytes CodePageEncoding::GetBytes(const AnsiString& chars) const {
  return GetBytes(AnsiToWide(chars));
}

int CodePageEncoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                               int byteIndex) const {
  return GetBytes(AnsiToWide(chars), charIndex, charCount, bytes, byteIndex);
}

TBytes CodePageEncoding::GetBytes(const std::u16string& chars) const {
  // The API treats a length of 0 as an error, so empty text has to be answered here or it would
  // raise.
  if (chars.empty()) return TBytes();
  // With no output buffer and size 0 the API only reports how many bytes are needed. Because the
  // text length is passed explicitly, no terminating zero is counted or written.
  const int size =
      WideCharToMultiByte(FCodePage, chars.data(), static_cast<int>(chars.size()), nullptr, 0);
  if (size == 0) RaiseConversionError();
  TBytes bytes(static_cast<size_t>(size));
  GetBytes(chars, 1, static_cast<int>(chars.size()), bytes, 0);
  return bytes;
}

int CodePageEncoding::GetBytes(const std::u16string& chars, int charIndex, int charCount,
                               TBytes& bytes, int byteIndex) const {
  if (charCount <= 0) return 0;
  // The API gets a pointer into chars and not a cut-out copy, so the character range must be
  // proven valid before that pointer is formed.
  CheckRange(static_cast<int64_t>(charIndex) - 1, charCount, static_cast<int64_t>(chars.size()));
  // Only the start position can be checked here, as the encoded length is not known before the
  // conversion.
  CheckRange(byteIndex, 0, static_cast<int64_t>(bytes.size()));
  const int room = static_cast<int>(bytes.size()) - byteIndex;
  const int n = WideCharToMultiByte(FCodePage, chars.data() + charIndex - 1, charCount,
                                    reinterpret_cast<char*>(bytes.data()) + byteIndex, room);
  if (n == 0) RaiseConversionError();
  return n;
}

AnsiString CodePageEncoding::GetAnsiString(const TBytes& bytes) const {
  return WideToAnsi(GetWideString(bytes));
}

AnsiString CodePageEncoding::GetAnsiString(const TBytes& bytes, int index, int count) const {
  return WideToAnsi(GetWideString(bytes, index, count));
}

std::u16string CodePageEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideString(bytes, 0, static_cast<int>(bytes.size()));
}

std::u16string CodePageEncoding::GetWideString(const TBytes& bytes, int index, int count) const {
  if (count <= 0) return std::u16string();
  const std::string_view range = ByteRange(bytes, index, count);
  // The first call measures and the second fills. Both must get the same code page and input, or
  // the size would not match the text.
  const int size = MultiByteToWideChar(FCodePage, range.data(), count, nullptr, 0);
  if (size == 0) RaiseConversionError();
  std::u16string text(static_cast<size_t>(size), u'\0');
  if (MultiByteToWideChar(FCodePage, range.data(), count, text.data(), size) == 0)
    RaiseConversionError();
  return text;
}

// ---------------------------------------------------------------------------
// Marshal

void* Marshal::AllocHGlobal(size_t cb) {
  // malloc(0) may return null, which would look like a failed allocation. Asking for at least one
  // byte gives a real block for size 0 too.
  void* p = std::malloc(cb == 0 ? 1 : cb);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* Marshal::ReallocHGlobal(void* pv, size_t cb) {
  // A size of 0 must not reach realloc, which may free the block in that case. A null pv acts as a
  // fresh allocation. On success the old pointer is no longer valid; when bad_alloc is thrown the
  // old block is untouched and still belongs to the caller.
  void* p = std::realloc(pv, cb == 0 ? 1 : cb);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Takes blocks from AllocHGlobal or ReallocHGlobal, which use the same C heap; null is accepted
// and does nothing.
void Marshal::FreeHGlobal(void* hglobal) { std::free(hglobal); }

uint8_t Marshal::ReadByte(const void* ptr, ptrdiff_t ofs) {
  return static_cast<const uint8_t*>(ptr)[ofs];
}

void Marshal::WriteByte(void* ptr, ptrdiff_t ofs, uint8_t val) {
  static_cast<uint8_t*>(ptr)[ofs] = val;
}

int16_t Marshal::ReadInt16(const void* ptr, ptrdiff_t ofs) { return ReadAt<int16_t>(ptr, ofs); }

void Marshal::WriteInt16(void* ptr, ptrdiff_t ofs, int16_t val) { WriteAt<int16_t>(ptr, ofs, val); }

int32_t Marshal::ReadInt32(const void* ptr, ptrdiff_t ofs) { return ReadAt<int32_t>(ptr, ofs); }

void Marshal::WriteInt32(void* ptr, ptrdiff_t ofs, int32_t val) { WriteAt<int32_t>(ptr, ofs, val); }

int64_t Marshal::ReadInt64(const void* ptr, ptrdiff_t ofs) { return ReadAt<int64_t>(ptr, ofs); }

void Marshal::WriteInt64(void* ptr, ptrdiff_t ofs, int64_t val) { WriteAt<int64_t>(ptr, ofs, val); }

// The argument type picks this overload, which stores the bit pattern and not a rounded integer:
// 1.0 is written as 00 00 00 00 00 00 F0 3F. ReadInt64 gives those bits back, and
// BitConverter::Int64BitsToDouble turns them into the number again.
void Marshal::WriteInt64(void* ptr, ptrdiff_t ofs, double val) { WriteAt<double>(ptr, ofs, val); }

intptr_t Marshal::ReadNativeInt(const void* ptr, ptrdiff_t ofs) {
  // The width follows the build: 4 bytes in a 32-bit process, 8 in a 64-bit one. Offsets of fields
  // that follow must allow for that.
  return ReadAt<intptr_t>(ptr, ofs);
}

void Marshal::WriteNativeInt(void* ptr, ptrdiff_t ofs, intptr_t val) {
  WriteAt<intptr_t>(ptr, ofs, val);
}

void* Marshal::ReadIntPtr(const void* ptr, ptrdiff_t ofs) {
  return reinterpret_cast<void*>(ReadAt<intptr_t>(ptr, ofs));
}

void Marshal::WriteIntPtr(void* ptr, ptrdiff_t ofs, const void* val) {
  WriteAt<intptr_t>(ptr, ofs, reinterpret_cast<intptr_t>(val));
}

AnsiString Marshal::PtrToStringAnsi(const void* ptr, int len) {
  const char* p = static_cast<const char*>(ptr);
  // A negative len scans for the terminating zero, so the memory must contain one. With an
  // explicit len, zeros inside the range are kept as characters.
  if (len < 0) return AnsiString(p);
  return AnsiString(p, static_cast<size_t>(len));
}

std::u16string Marshal::PtrToStringUni(const void* ptr, int len) {
  // The units may be unaligned: read them byte-wise.
  const char* p = static_cast<const char*>(ptr);
  std::u16string text;
  // With a negative len the loop has no bound of its own and ends only at a zero unit, which is
  // not added to the text. Otherwise exactly len units are read, zeros included.
  for (int i = 0; len < 0 || i < len; ++i) {
    const char16_t c = ReadAt<uint16_t>(p, 2 * i);
    if (len < 0 && c == 0) break;
    text += c;
  }
  return text;
}

void Marshal::Copy(const TBytes& source, int startIndex, void* destination, int length) {
  // A zero length returns before the range check, so startIndex and the pointer are then not
  // examined.
  if (length == 0) return;
  // Only the array side can be checked; the caller must make sure that the raw side has length
  // bytes and does not overlap the array, as memcpy requires.
  CheckRange(startIndex, length, static_cast<int64_t>(source.size()));
  std::memcpy(destination, source.data() + startIndex, static_cast<size_t>(length));
}

void Marshal::Copy(const void* source, TBytes& destination, int startIndex, int length) {
  if (length == 0) return;
  CheckRange(startIndex, length, static_cast<int64_t>(destination.size()));
  std::memcpy(destination.data() + startIndex, source, static_cast<size_t>(length));
}

// ---------------------------------------------------------------------------
// BitConverter

namespace {

// The array is exactly as long as T: the uint16_t value 0x1234 gives the two bytes 34 12.
template <class T>
TBytes LEBytes(T value) {
  TBytes bytes(sizeof(T));
  WriteLE<T>(ByteSpan(bytes), 0, value);
  return bytes;
}

}  // namespace

// The argument's type decides the length of the result. A plain int converts equally well to
// several of these overloads and does not compile, so callers must cast to the width they want.
TBytes BitConverter::GetBytes(uint16_t value) { return LEBytes(value); }
TBytes BitConverter::GetBytes(uint32_t value) { return LEBytes(value); }
TBytes BitConverter::GetBytes(int64_t value) { return LEBytes(value); }
TBytes BitConverter::GetBytes(double value) { return LEBytes(value); }
TBytes BitConverter::GetBytes(float value) { return LEBytes(value); }

// The bits are reinterpreted, not converted: 0x3FF0000000000000 becomes 1.0, while the integer 1
// becomes a tiny denormal number.
double BitConverter::Int64BitsToDouble(int64_t value) { return std::bit_cast<double>(value); }

int64_t BitConverter::DoubleToInt64Bits(double value) { return std::bit_cast<int64_t>(value); }

namespace {

// The value at startIndex of a byte array, checked against its end (a
// negative index becomes an offset far beyond it).
template <ByteOrderValue T>
T ReadFrom(const TBytes& bytes, int startIndex) {
  return ReadLE<T>(ByteSpan(bytes), static_cast<size_t>(startIndex));
}

}  // namespace

double BitConverter::ToDouble(const TBytes& value, int startIndex) {
  return ReadFrom<double>(value, startIndex);
}
// Unlike the array form, this one has no length to check, so the caller must know that 8 bytes are
// readable from startIndex.
double BitConverter::ToDouble(const uint8_t* value, int startIndex) {
  return ReadAt<double>(value, startIndex);
}
float BitConverter::ToSingle(const TBytes& value, int startIndex) {
  return ReadFrom<float>(value, startIndex);
}
int16_t BitConverter::ToInt16(const TBytes& value, int startIndex) {
  return ReadFrom<int16_t>(value, startIndex);
}
uint16_t BitConverter::ToUInt16(const TBytes& value, int startIndex) {
  return ReadFrom<uint16_t>(value, startIndex);
}
uint16_t BitConverter::ToUInt16(const uint8_t* value, int startIndex) {
  return ReadAt<uint16_t>(value, startIndex);
}
int32_t BitConverter::ToInt32(const TBytes& value, int startIndex) {
  return ReadFrom<int32_t>(value, startIndex);
}
int32_t BitConverter::ToInt32(const uint8_t* value, int startIndex) {
  return ReadAt<int32_t>(value, startIndex);
}
uint32_t BitConverter::ToUInt32(const TBytes& value, int startIndex) {
  return ReadFrom<uint32_t>(value, startIndex);
}
int64_t BitConverter::ToInt64(const TBytes& value, int startIndex) {
  return ReadFrom<int64_t>(value, startIndex);
}
int64_t BitConverter::ToInt64(const uint8_t* value, int startIndex) {
  return ReadAt<int64_t>(value, startIndex);
}

// ---------------------------------------------------------------------------
// Buffer

namespace {

void CopyBytes(const void* src, size_t srcSize, int srcOffset, void* dst, size_t dstSize,
               int dstOffset, int count) {
  // Both ranges are checked before anything moves, so a refused copy changes nothing. Offsets are
  // checked even for count 0. An array of four Cardinals is 16 bytes: srcOffset 12 with count 4
  // passes, count 5 raises.
  CheckRange(srcOffset, count, static_cast<int64_t>(srcSize));
  CheckRange(dstOffset, count, static_cast<int64_t>(dstSize));
  // memmove is needed because source and target may be the same array with overlapping ranges. The
  // count test keeps null data pointers of empty arrays away from it.
  if (count > 0)
    std::memmove(static_cast<char*>(dst) + dstOffset, static_cast<const char*>(src) + srcOffset,
                 static_cast<size_t>(count));
}

}  // namespace

void Buffer::BlockCopy(std::span<const uint32_t> src, int srcOffset, std::span<uint32_t> dst,
                       int dstOffset, int count) {
  CopyBytes(src.data(), src.size_bytes(), srcOffset, dst.data(), dst.size_bytes(), dstOffset,
            count);
}

void Buffer::BlockCopy(std::span<const uint32_t> src, int srcOffset, TCardinalArray& dst,
                       int dstOffset, int count) {
  // The vector's size counts elements, so it is multiplied by 4 to get bytes. The target is not
  // enlarged, and offsets need not be multiples of 4.
  CopyBytes(src.data(), src.size_bytes(), srcOffset, dst.data(), 4 * dst.size(), dstOffset, count);
}

void Buffer::BlockCopy(std::span<const uint32_t> src, int srcOffset, TBytes& dst, int dstOffset,
                       int count) {
  CopyBytes(src.data(), src.size_bytes(), srcOffset, dst.data(), dst.size(), dstOffset, count);
}

void Buffer::BlockCopy(const TCardinalArray& src, int srcOffset, TCardinalArray& dst, int dstOffset,
                       int count) {
  CopyBytes(src.data(), 4 * src.size(), srcOffset, dst.data(), 4 * dst.size(), dstOffset, count);
}

void Buffer::BlockCopy(const TCardinalArray& src, int srcOffset, TBytes& dst, int dstOffset,
                       int count) {
  CopyBytes(src.data(), 4 * src.size(), srcOffset, dst.data(), dst.size(), dstOffset, count);
}

void Buffer::BlockCopy(const TBytes& src, int srcOffset, std::span<uint32_t> dst, int dstOffset,
                       int count) {
  CopyBytes(src.data(), src.size(), srcOffset, dst.data(), dst.size_bytes(), dstOffset, count);
}

void Buffer::BlockCopy(const TBytes& src, int srcOffset, TCardinalArray& dst, int dstOffset,
                       int count) {
  CopyBytes(src.data(), src.size(), srcOffset, dst.data(), 4 * dst.size(), dstOffset, count);
}

void Buffer::BlockCopy(const TBytes& src, int srcOffset, TBytes& dst, int dstOffset, int count) {
  CopyBytes(src.data(), src.size(), srcOffset, dst.data(), dst.size(), dstOffset, count);
}

// ---------------------------------------------------------------------------
// WideStringBuilder

WideStringBuilder::WideStringBuilder(int capacity)
    : FString(static_cast<size_t>(std::max(capacity, 0)), u'\0') {}

WideStringBuilder::WideStringBuilder(std::u16string_view value, int capacity)
    : WideStringBuilder(capacity) {
  // The delegated constructor has already made the storage, so a capacity smaller than the text is
  // no error: Append grows it.
  Append(value);
}

void WideStringBuilder::Grow(int needed) {
  // The size of FString is the capacity, and FActualLength says how much of it is text. With
  // capacity 16, length 10 and needed 8, the 6 free units are too few and the size becomes 8 + 10
  // + 8 = 26. The resize may move the storage, so pointers into FString must be taken after this
  // call.
  if (Capacity() - FActualLength < needed)
    FString.resize(static_cast<size_t>(needed + FActualLength + Capacity() / 2), u'\0');
}

void WideStringBuilder::SetLength(int value) {
  VEX_ASSERT(value >= 0);
  if (Capacity() - FActualLength < value)
    FString.resize(static_cast<size_t>(value + FActualLength + Capacity() / 2), u'\0');
  // Only the counter changes. Units beyond a shortened length stay in the storage and become text
  // again if the length is raised later without overwriting them.
  FActualLength = value;
}

char16_t WideStringBuilder::GetChar(int index) const {
  // The bound is the capacity, so an index at or past Length can return a unit left over from
  // earlier text.
  if (index < 0 || index >= Capacity()) return 0;
  return FString[static_cast<size_t>(index)];
}

WideStringBuilder& WideStringBuilder::Append(std::u16string_view value) {
  if (value.empty()) return *this;
  return Append(value, 0, static_cast<int>(value.size()));
}

WideStringBuilder& WideStringBuilder::Append(std::u16string_view value, int startIndex, int count) {
  if (count == 0) return *this;
  // The check comes before Grow, so a bad range raises with the builder unchanged.
  CheckRange(startIndex, count, static_cast<int64_t>(value.size()));
  Grow(count);
  std::copy_n(value.data() + startIndex, count, FString.data() + FActualLength);
  FActualLength += count;
  return *this;
}

WideStringBuilder& WideStringBuilder::Append(char16_t value) {
  Grow(1);
  // The unit is stored at the old length, the first free position, and the length then goes up by
  // one.
  FString[static_cast<size_t>(FActualLength++)] = value;
  return *this;
}

WideStringBuilder& WideStringBuilder::Append(char16_t value, int repeatCount) {
  if (repeatCount <= 0) return *this;
  Grow(repeatCount);
  std::fill_n(FString.data() + FActualLength, repeatCount, value);
  FActualLength += repeatCount;
  return *this;
}

WideStringBuilder& WideStringBuilder::Append(const WideStringBuilder* value) {
  if (value == nullptr || value->FActualLength == 0) return *this;
  // Copy first: value may be this builder.
  const std::u16string text = value->ToString();
  return Append(text);
}

WideStringBuilder& WideStringBuilder::Insert(int index, std::u16string_view value) {
  VEX_ASSERT(index >= 0 && index <= FActualLength);
  if (value.empty()) return *this;
  const std::u16string text(value);  // value may point into this builder
  const int n = static_cast<int>(text.size());
  Grow(n);
  // The tail moves right over itself, so it is copied from its end; a forward copy would overwrite
  // units not yet moved. Inserting "XY" at 1 in "abcd" moves "bcd" from position 1 to 3, then
  // fills the gap to give "aXYbcd".
  std::copy_backward(FString.data() + index, FString.data() + FActualLength,
                     FString.data() + FActualLength + n);
  std::copy_n(text.data(), n, FString.data() + index);
  FActualLength += n;
  return *this;
}

WideStringBuilder& WideStringBuilder::Replace(std::u16string_view oldValue,
                                              std::u16string_view newValue) {
  if (oldValue.empty()) return *this;
  const std::u16string oldText(oldValue);
  const std::u16string newText(newValue);
  const int oldLen = static_cast<int>(oldText.size());
  const int newLen = static_cast<int>(newText.size());
  int pos = 0;
  for (;;) {
    // The view is rebuilt on each pass because Grow may move the storage and the length changes.
    // It ends at FActualLength, so leftover units beyond the text are never matched.
    const std::u16string_view used(FString.data(), static_cast<size_t>(FActualLength));
    const size_t found = used.find(oldText, static_cast<size_t>(pos));
    if (found == std::u16string_view::npos) break;
    const int at = static_cast<int>(found);
    // The tail is shifted before the new text is written, since a longer replacement would
    // otherwise overwrite the start of the tail. With equal lengths nothing has to move.
    if (newLen > oldLen) {
      Grow(newLen - oldLen);
      std::copy_backward(FString.data() + at + oldLen, FString.data() + FActualLength,
                         FString.data() + FActualLength + (newLen - oldLen));
    } else if (newLen < oldLen) {
      // Here the tail moves left, so a forward copy is the right direction for the overlap.
      std::copy(FString.data() + at + oldLen, FString.data() + FActualLength,
                FString.data() + at + newLen);
    }
    std::copy_n(newText.data(), newLen, FString.data() + at);
    FActualLength += newLen - oldLen;
    // The search resumes after the inserted text, which also guarantees an end. Replacing "a" with
    // "aa" in "aba" gives "aaba" with pos 2, then "aabaa" with pos 5, and stops; resuming at the
    // match itself would find the new "a" forever.
    pos = at + newLen;
  }
  return *this;
}

std::u16string WideStringBuilder::ToString() const {
  // Only the used part is copied; the spare capacity behind it is not text.
  return std::u16string(FString.data(), static_cast<size_t>(FActualLength));
}

}  // namespace vex
