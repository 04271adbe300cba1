// DBFUtils: the small stateless helpers shared by the table, memo and index
// files of the DBF provider: the provider's setting enumerations, the
// language-driver maps, the order-preserving key encodings, names from
// fixed-length byte arrays, the values handed to a table and the clock that
// dates new table files, and the hook that hears of damage a file open works
// around. Thread-safe except the clock and notice setters (set them before use).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "CRVirtualData.h"
#include "CodePages.h"
#include "DateUtils.h"
#include "Streams.h"

namespace vex {

enum TDBFFormat : uint8_t {
  dfdBaseIII,
  dfdBaseIV,
  dfdBaseV,
  dfdBaseVII,
  dfFoxPro2,
  dfVisualFoxPro,
  dfHiPerSix
};
std::string DBFFormatName(TDBFFormat format);

enum TDBFCodePage : uint8_t {
  dpDefault,
  dpUnitedStatesOEM,
  dpGreekDOS,
  dpWesternEuropeanDOS,
  dpCentralEuropeanDOS,
  dpTurkishDOS,
  dpPortugueseDOS,
  dpIcelandicDOS,
  dpFrenchCanadianDOS,
  dpNordicDOS,
  dpCyrillicDOS,
  dpThai,
  dpJapanese,
  dpChineseSimplified,
  dpChineseTraditional,
  dpKorean,
  dpCentralEuropeanANSI,
  dpCyrillicANSI,
  dpWesternEuropeanANSI,
  dpGreekANSI,
  dpTurkishANSI,
  dpHebrewANSI,
  dpArabicANSI,
  dpBalticANSI
};
constexpr int kDBFCodePageCount = 24;

enum TDBFConnectMode : uint8_t { cmShared, cmExclusive };
enum TDBFIndexKind : uint8_t { ikNative, ikLocal };

// The Windows code page of a code-page setting (0 for dpDefault).
unsigned DBFCodePageToWindows(TDBFCodePage codePage);
// The language-driver byte written for a code page, and the code page a
// stored byte stands for (dpDefault for every byte not listed).
uint8_t CodePageToLangDriver(TDBFCodePage codePage);
TDBFCodePage LangDriverToCodePage(uint8_t langDriver);

// ---- Byte-order swaps ----
// The 16-bit swap exchanges the two low bytes; the upper half stays.
uint32_t Swap16(uint32_t value);
uint32_t Swap32(uint32_t value);
uint64_t Swap64(uint64_t value);

// ---- Order-preserving encodings (bytes most significant first) ----
// Encoded keys compare as unsigned byte strings in the order of the values.
void EncodeInt32Key(int32_t value, uint8_t out[4]);  // i + 2^31, big-endian
void EncodeInt64Key(int64_t value, uint8_t out[8]);  // v + 2^63, big-endian
// dBase VII "I": 0 is four zero bytes; -2^31 raises "Integer value $80000000 not allowed".
void EncodeDBase7Integer(int32_t value, uint8_t out[4]);
int32_t DecodeDBase7Integer(const uint8_t in[4]);
void EncodeOrderedDouble(double value, uint8_t out[8]);
double DecodeOrderedDouble(const uint8_t in[8]);
// dBase VII "@": milliseconds since 0001-01-01 (day 1) as a big-endian
// double; date-time 0 is eight zero bytes.
void EncodeTimeStampKey(TDateTime value, uint8_t out[8]);
TDateTime DecodeTimeStampKey(const uint8_t in[8]);

// An ANSI name stored in a fixed-length byte array, up to its first zero byte.
AnsiString NameFromBytes(const uint8_t* bytes, size_t size);

// Whether the bytes of a number field (N, F) are asterisks alone, blanks
// around them allowed: other writers fill a number field that has no value,
// or whose value did not fit, with them, and read it back as no value.
bool IsNumberFieldOfMarks(std::string_view bytes);

// Whether the bytes of a date field (D) are zeros alone, blanks around them
// allowed: GDAL writes a date without a value as "00000000", and its readers
// read it back as no value.
bool IsDateFieldOfZeros(std::string_view bytes);

// ---- Values handed to a table (the data-source value contract) ----
// Text of vrString and vrAnsiString is AnsiStrValue in the process's ANSI
// code page (as the virtual-table module hands engine text over), of
// vrWideString WideStrValue; vrBlob holds a byte array or a TBlob reference
// in Value.
TVirtualValue VirtualInteger(int64_t value);
TVirtualValue VirtualFloat(double value);
TVirtualValue VirtualAnsiString(AnsiString value);
TVirtualValue VirtualWideString(std::u16string value);
TVirtualValue VirtualBlob(const std::string& bytes);
// A field value read as a variant, as a data-source value (null for Empty
// and Null, byte arrays as blobs, dates as date-time numbers).
TVirtualValue VirtualFromVariant(const Variant& value);

// A value is present when its variant is assigned and its type is not vrNull.
bool VirtualContainsValue(const TVirtualValue& value);
// The value as UTF-8 text (numbers in the shortest form that reads back).
std::string ValueText(const TVirtualValue& value);
// The value as a number: integers and floats as they are, text read as a
// number. A text that names no number (or one beyond a double's range) raises EConvertError "Field
// F: 'x' is not a valid number".
double ValueNumber(const TVirtualValue& value, const std::string& fieldName);
// The shortest fixed-notation text that reads back to value (a finite
// double), as std::to_chars with std::chars_format::fixed writes it, into
// out (at least 400 bytes); its length. Numbers of a few decimals, the
// usual field values, take a short way.
size_t ShortestFixedText(double value, char* out);
// The bytes of a vrBlob value ("Unknown v_type %d" for another variant).
std::string BlobBytes(const TVirtualValue& value);
// The bytes stored for a memo: text in the given code page (0: the process's
// ANSI code page), blobs as they are; other types raise "Unknown ValueType %d".
std::string ValueBytes(const TVirtualValue& value, unsigned codePage);

// ---- File writes ----
// Writes all bytes at an offset of the stream's file in one positioned write
// (the stream's position is left alone); returns the count written.
int64_t WriteBytesAt(TFileStream& stream, int64_t offset, std::string_view bytes);

// ---- Clock ----
// Today's date for new table headers; tests set a fixed one (nullptr: the system clock).
using TDBFClock = std::function<TDateTime()>;
void SetDBFClock(TDBFClock clock);
TDateTime DBFToday();

// ---- Damage notices ----
// Damage that opening a file works around instead of refusing it (a record
// count beyond the whole records the table file holds) is reported here, as
// text naming the file, the offset and what was expected. Without a hook the
// text goes to standard error; tests set one to see it (nullptr: the
// default). Set it before use, as the clock.
using TDBFDamageNotice = std::function<void(const std::string& message)>;
void SetDBFDamageNotice(TDBFDamageNotice hook);
void NoticeDBFDamage(const std::string& message);

}  // namespace vex
