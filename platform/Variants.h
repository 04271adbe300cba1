// Variants: the platform's variant value. One Variant holds one value of a
// kind named by its type word (the numeric codes below are used directly by
// callers and stored in records). Value semantics: copying copies strings and
// arrays; the by-reference kinds copy their pointer and own nothing.
// Not thread-safe: a variant is used by one thread at a time.
//
// Kinds and where the value lives:
//   varEmpty 0, varNull 1                         no value
//   varSmallint 2 … varUInt64 21 (integers)        64-bit integer slot
//   varSingle 4, varDouble 5, varDate 7            float slot (date: TDateTime)
//   varCurrency 6                                  Currency (int64 × 10000)
//   varBoolean 11                                  bool
//   varOleStr 8, varUString 258                    UTF-16 text
//   varString 256                                  ANSI code-page bytes (AnsiString)
//   varFMTBcd, varSQLTimeStamp, varSQLTimeStampOffset   the records (custom kinds)
//   varArray | varByte (0x2011)                    byte array with bounds
//   varArray | varVariant (0x200C)                 variant array with bounds
//   varArray | other scalar kind                   typed array: elements held as
//                                                  variants of that kind
//   varByRef (0x4000)                              an object address (not owned)
//   varByRef | varVariant (0x400C)                 address of a caller's 0x200C
//                                                  variant (not owned); array
//                                                  routines follow it
//
// Text made from a std::string or a literal is UTF-8 (a varString of ASCII
// or a varUString); ANSI code-page bytes are wrapped only by FromAnsi (or
// AssignAnsiText), whose name says so.
//
// Conversions (To…) raise EVariantTypeCastError "Could not convert variant of
// type (<from>) into type (<to>)" when the kind cannot be converted, when a
// text is no number of the target kind, and when a number lies outside the
// target's range; text routines of other units may raise EConvertError (an
// invalid SQL time stamp, an invalid BCD text). Floats become integers by
// rounding half to even. Null converts to nothing but text (""); Empty is 0,
// False, "" and date-time 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "CodePages.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "FormatSettings.h"
#include "NumText.h"
#include "SqlTimSt.h"

namespace vex {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;
constexpr TVarType varUString = 0x0102;
// Custom kinds of the platform's records.
constexpr TVarType varSQLTimeStamp = 0x010F;
constexpr TVarType varSQLTimeStampOffset = 0x0110;
constexpr TVarType varFMTBcd = 0x0111;

// The integer kinds kept whole in the 64-bit slot (every one but
// varUInt64), and the text kinds.
constexpr bool IsSignedStoredInteger(TVarType t) {
  return t == varSmallint || t == varInteger || (t >= varShortInt && t <= varInt64);
}
constexpr bool IsStringKind(TVarType t) {
  return t == varOleStr || t == varString || t == varUString;
}

constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

enum class TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

class TVarArray;
// Frees an array's storage; out of line, so that the storage stays private to Variants.cpp.
struct TVarArrayDeleter {
  void operator()(TVarArray* array) const noexcept;
};

class Variant {
 public:
  Variant() = default;
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  // Values without text or array on either side are copied in place
  // without a call (a parameter's number per row).
  Variant& operator=(const Variant& other) {
    if (FArray || other.FArray || !FAnsi.empty() || !other.FAnsi.empty() || !FWide.empty() ||
        !other.FWide.empty())
      return AssignFrom(other);
    FType = other.FType;
    FValue = other.FValue;
    return *this;
  }
  // Likewise a value without text or array on either side is moved in place.
  Variant& operator=(Variant&& other) noexcept {
    if (FArray || other.FArray || !FAnsi.empty() || !other.FAnsi.empty() || !FWide.empty() ||
        !other.FWide.empty())
      return MoveFrom(other);
    if (this != &other) {
      FType = other.FType;
      FValue = other.FValue;
      other.FType = varEmpty;
      other.FValue.Int = 0;
    }
    return *this;
  }
  ~Variant() = default;

  Variant(bool value) : FType(varBoolean) { FValue.Bool = value; }
  // Integers take the kind of their width and signedness (int8 → varShortInt,
  // uint8 → varByte, int16 → varSmallint, uint16 → varWord, int32 → varInteger,
  // uint32 → varLongWord, int64 → varInt64, uint64 → varUInt64).
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
           !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
           !std::is_same_v<T, wchar_t>) Variant(T value) {
    if constexpr (std::is_signed_v<T>) {
      FType = sizeof(T) == 1   ? varShortInt
              : sizeof(T) == 2 ? varSmallint
              : sizeof(T) == 4 ? varInteger
                               : varInt64;
      FValue.Int = static_cast<int64_t>(value);
    } else if constexpr (sizeof(T) == 8) {
      FType = varUInt64;
      FValue.UInt = static_cast<uint64_t>(value);
    } else {
      FType = sizeof(T) == 1 ? varByte : sizeof(T) == 2 ? varWord : varLongWord;
      FValue.Int = static_cast<int64_t>(value);
    }
  }
  Variant(char) = delete;  // a character or a small number? say which
  Variant(float value) : FType(varSingle) { FValue.Single = value; }
  Variant(double value) : FType(varDouble) { FValue.Double = value; }
  Variant(Currency value) : FType(varCurrency) { FValue.Int = value.Raw(); }
  // Text in UTF-8, as every std::string and literal of a program holds it.
  // ASCII text is kept as it is, a varString that knows its text is ASCII
  // (KnownAscii), when the ANSI code page keeps ASCII; any other text becomes
  // varUString, so that every letter survives whatever the code page. Bytes
  // that are not UTF-8 raise EConvertError: ANSI code-page bytes go through
  // FromAnsi.
  Variant(const char* value);
  Variant(std::string value);
  // UTF-16 text (varUString).
  Variant(const char16_t* value);
  Variant(std::u16string value);
  Variant(const TBcd& value);
  Variant(const TSQLTimeStamp& value);
  Variant(const TSQLTimeStampOffset& value);

  // The variant becomes a varString (varUString) holding a copy of text, in
  // the buffer it already has: no allocation when that buffer is large
  // enough (a value read or set again and again into the same variant); a
  // large buffer is let go for a text of less than half its room, as
  // assignment does. A failed copy leaves the variant as it was.
  void AssignAnsiText(std::string_view text);
  void AssignWideText(std::u16string_view text);
  // AssignWideText of seven-bit text given as bytes, widened in place. The
  // variant then knows its text is ASCII (KnownAscii) until it is assigned
  // again: the writers of a parameter's text need not look at it once more.
  void AssignAsciiAsWide(std::string_view ascii);
  // A text variant whose text was given as ASCII (AssignAsciiAsWide, ASCII
  // UTF-8 text, or a copy of such a variant). False says nothing: the text
  // was not looked at.
  bool KnownAscii() const { return IsStr() && FValue.Int == kKnownAscii; }

  static Variant Null();
  // ANSI code-page bytes (varString), taken as they are.
  static Variant FromAnsi(AnsiString value);
  static Variant FromDateTime(TDateTime value);
  static Variant FromOleStr(std::u16string value);
  // varByRef (0x4000): the object's address, not owned.
  static Variant FromObject(void* object);
  // varByRef | varVariant (0x400C): points at `array`, which must hold a variant
  // array (0x200C) and outlive every use of the reference.
  static Variant RefToArray(Variant* array);

  TVarType VType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  // Empty or Null.
  bool IsClear() const { return FType == varEmpty || FType == varNull; }
  bool IsArray() const { return FType == (varByRef | varVariant) || (FType & varArray) != 0; }
  bool IsNumeric() const;
  bool IsStr() const { return IsStringKind(FType); }
  // Empty, as assigning Variant() makes it; a value without text or array
  // is emptied in place (see AssignDouble).
  void Clear() {
    if (FArray || !FAnsi.empty() || !FWide.empty()) {
      *this = Variant();
      return;
    }
    FType = varEmpty;
    FValue.Int = 0;
  }
  // The variant becomes varDouble (varInt64) of value, as assigning
  // Variant(value) makes it; a variant without text or array takes it in
  // place. Assigned from a temporary, the temporary's bytes are read back
  // before the stores that wrote them have gone out: a stall that cost more
  // than the rest of reading a value into a variant, for each row of a scan.
  void AssignDouble(double value) {
    if (FArray || !FAnsi.empty() || !FWide.empty()) {
      *this = Variant(value);
      return;
    }
    FType = varDouble;
    FValue.Double = value;
  }
  void AssignInt64(int64_t value) {
    if (FArray || !FAnsi.empty() || !FWide.empty()) {
      *this = Variant(value);
      return;
    }
    FType = varInt64;
    FValue.Int = value;
  }

  // The object of a varByRef variant (nullptr for any other kind).
  void* Object() const { return FType == varByRef ? FValue.Pointer : nullptr; }
  // The array a 0x400C variant points at (nullptr for any other kind).
  Variant* RefArray() const { return FType == (varByRef | varVariant) ? FValue.Ref : nullptr; }

  // ---- Conversions ----
  int8_t ToInt8(const TFormatSettings& s = FormatSettings()) const;
  uint8_t ToUInt8(const TFormatSettings& s = FormatSettings()) const;
  int16_t ToInt16(const TFormatSettings& s = FormatSettings()) const;
  uint16_t ToUInt16(const TFormatSettings& s = FormatSettings()) const;
  int32_t ToInt32(const TFormatSettings& s = FormatSettings()) const;
  uint32_t ToUInt32(const TFormatSettings& s = FormatSettings()) const;
  // A stored integer, or a double for ToDouble, is read in place without a
  // call (parameter values bound per row), and without the process settings
  // when none are given.
  int64_t ToInt64() const {
    return IsSignedStoredInteger(FType) ? FValue.Int : ConvertToInt64(FormatSettings());
  }
  int64_t ToInt64(const TFormatSettings& s) const {
    return IsSignedStoredInteger(FType) ? FValue.Int : ConvertToInt64(s);
  }
  uint64_t ToUInt64(const TFormatSettings& s = FormatSettings()) const;
  float ToSingle(const TFormatSettings& s = FormatSettings()) const;
  double ToDouble() const {
    return FType == varDouble ? FValue.Double : ConvertToDouble(FormatSettings());
  }
  double ToDouble(const TFormatSettings& s) const {
    return FType == varDouble ? FValue.Double : ConvertToDouble(s);
  }
  long double ToExtended(const TFormatSettings& s = FormatSettings()) const;
  Currency ToCurrency(const TFormatSettings& s = FormatSettings()) const;
  // Numbers: not 0; texts: TryStrToBool.
  bool ToBoolean(const TFormatSettings& s = FormatSettings()) const;
  // Texts: date-time text (StrToDateTime's grammar), else a number.
  TDateTime ToDateTime(const TFormatSettings& s = FormatSettings()) const;
  // Booleans give the settings' first true / false word; floats FloatToStr;
  // currency CurrToStr; dates DateTimeToStr; BCD BcdToStr; time stamps their
  // text with the short date and long time formats; Null and Empty "".
  AnsiString ToAnsiString(const TFormatSettings& s = FormatSettings()) const;
  // ToAnsiString(s).size(), counted without building the text where it is
  // ANSI already or ASCII.
  // A text is measured without the format settings.
  size_t AnsiTextSize() const;
  size_t AnsiTextSize(const TFormatSettings& s) const;
  std::u16string ToUnicodeString(const TFormatSettings& s = FormatSettings()) const;
  // The text a string variant holds, read in place without a copy: the bytes
  // of a varString, the UTF-16 of a varUString or varOleStr (nullptr for
  // every other kind).
  const AnsiString* AnsiText() const { return FType == varString ? &FAnsi : nullptr; }
  const std::u16string* WideText() const {
    return FType == varUString || FType == varOleStr ? &FWide : nullptr;
  }
  TBcd ToBcd(const TFormatSettings& s = FormatSettings()) const;
  TSQLTimeStamp ToSQLTimeStamp(const TFormatSettings& s = FormatSettings()) const;
  TSQLTimeStampOffset ToSQLTimeStampOffset(const TFormatSettings& s = FormatSettings()) const;

  // ---- Arrays (a 0x400C reference is followed) ----
  int DimCount() const;
  int LowBound(int dim = 1) const;
  int HighBound(int dim = 1) const;
  // Total number of elements.
  size_t ElementCount() const;
  size_t ElementSize() const;
  // The elements' storage, dimension 1 varying fastest: bytes of a byte array,
  // Variant objects of any other array.
  void* Data();
  const void* Data() const;
  Variant GetElement(std::initializer_list<int> indices) const;
  void SetElement(std::initializer_list<int> indices, const Variant& value);
  // The element of a one-dimensional variant array, in place.
  Variant& Item(int index);
  // New high bound of the last dimension; elements kept, new ones Empty / 0.
  void Redim(int highBound);

 private:
  friend class TVarArray;
  friend Variant VarArrayCreate(std::initializer_list<int> bounds, TVarType elementType);
  [[noreturn]] void CastError(TVarType to) const;
  const TVarArray& Array() const;
  TVarArray& Array();
  int64_t IntegerInRange(int64_t low, int64_t high, TVarType to, const TFormatSettings& s) const;
  Variant& AssignFrom(const Variant& other);
  Variant& MoveFrom(Variant& other) noexcept;
  // AnsiTextSize of a text kind.
  size_t TextAnsiSize() const;
  int64_t ConvertToInt64(const TFormatSettings& s) const;
  double ConvertToDouble(const TFormatSettings& s) const;
  long double NumberOf(TVarType to, const TFormatSettings& s) const;
  // The variant (being constructed) holds UTF-8 text that is not kept as
  // it is: varUString of its letters.
  void TakeUtf8Text(std::string_view text);
  // The end of an Assign...Text: the variant is of type (varString or
  // varUString) and holds the text that type's buffer now has, the other
  // buffers emptied.
  void BecomeText(TVarType type);

  // FValue.Int of a text kind: 0, or kKnownAscii when the text is known to
  // be seven-bit (every other way to a text sets 0).
  static constexpr int64_t kKnownAscii = 1;

  TVarType FType = varEmpty;
  union {
    int64_t Int;
    uint64_t UInt;
    double Double;
    float Single;
    bool Bool;
    void* Pointer;
    Variant* Ref;
    TBcd Bcd;
    TSQLTimeStamp TimeStamp;
    TSQLTimeStampOffset TimeStampOffset;
  } FValue{.Int = 0};
  AnsiString FAnsi;
  std::u16string FWide;
  std::unique_ptr<TVarArray, TVarArrayDeleter> FArray;
};

// ---- Free routines, by the names the callers use ----

inline TVarType VarType(const Variant& v) { return v.VType(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsClear(const Variant& v) { return v.IsClear(); }
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
inline bool VarIsNumeric(const Variant& v) { return v.IsNumeric(); }
inline bool VarIsStr(const Variant& v) { return v.IsStr(); }
inline bool VarIsFMTBcd(const Variant& v) { return v.VType() == varFMTBcd; }
inline bool VarIsSQLTimeStamp(const Variant& v) { return v.VType() == varSQLTimeStamp; }
inline bool VarIsSQLTimeStampOffset(const Variant& v) { return v.VType() == varSQLTimeStampOffset; }

// The name of a kind for messages ("Integer", "String", "Array Byte", …).
std::string VarTypeAsText(TVarType type);

// A new array: `bounds` holds low and high bound pairs, one pair per dimension;
// `elementType` is varVariant, varByte (packed bytes) or another scalar kind
// (elements converted to it when stored). Raises EVariantError otherwise.
Variant VarArrayCreate(std::initializer_list<int> bounds, TVarType elementType);
// A one-dimensional variant array 0 .. n − 1 of the values.
Variant VarArrayOf(std::initializer_list<Variant> values);
// A byte array 0 .. size − 1 holding the bytes.
Variant VarByteArrayOf(const void* data, size_t size);
inline int VarArrayDimCount(const Variant& v) { return v.DimCount(); }
inline int VarArrayLowBound(const Variant& v, int dim) { return v.LowBound(dim); }
inline int VarArrayHighBound(const Variant& v, int dim) { return v.HighBound(dim); }
inline void VarArrayRedim(Variant& v, int highBound) { v.Redim(highBound); }

// Text of any variant, Null and Empty giving "" (UTF-16 / ANSI).
inline std::u16string VarToWideStr(const Variant& v) { return v.ToUnicodeString(); }
inline AnsiString VarToStr(const Variant& v) { return v.ToAnsiString(); }

// Whether every byte (unit) of text is below 0x80: such text reads the same
// as UTF-8, UTF-16 and in a code page that keeps ASCII (AnsiKeepsAscii), so
// it needs no conversion.
bool IsAscii(std::string_view text);
bool IsAscii(std::u16string_view text);

// A converted copy (kinds of the table above, no arrays); Null and Empty stay.
Variant VarAsType(const Variant& v, TVarType type);

// Ordering across kinds. Empty equals only Empty, Null only Null; either
// against anything else is vrNotEqual. Numbers compare by value across all
// numeric kinds (integers exactly, BCD exactly against integers and BCD),
// dates as numbers. Texts compare by code unit (ANSI against ANSI by byte,
// otherwise as UTF-16). A text against a number compares as its number, against
// a date as its date-time, against a Boolean as its Boolean; a text that is no
// such value gives vrNotEqual. Booleans order False before True; a number
// against a Boolean is taken as a Boolean. Time stamps compare by their
// fields, offsets moved to UTC. Arrays and references are not comparable.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b,
                                     const TFormatSettings& settings = FormatSettings());
inline bool VarSameValue(const Variant& a, const Variant& b) {
  return VarCompareValue(a, b) == TVariantRelationship::vrEqual;
}

inline Variant VarFMTBcdCreate(const TBcd& value) { return Variant(value); }
inline TBcd VarToBcd(const Variant& v) { return v.ToBcd(); }
inline Variant VarSQLTimeStampCreate(const TSQLTimeStamp& value) { return Variant(value); }
inline TSQLTimeStamp VarToSQLTimeStamp(const Variant& v) { return v.ToSQLTimeStamp(); }
inline Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& value) {
  return Variant(value);
}
inline TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v) {
  return v.ToSQLTimeStampOffset();
}

}  // namespace vex
