// Variant, in the order of this file: the array storage TVarArray and the
// kind predicates, the life cycle (copy, move, the typed constructors),
// numbers (every conversion goes through NumberOf, which checks the range of
// the kind asked for and raises through CastError), text, arrays (bounds,
// elements, VarArrayCreate, VarAsType), and comparison (VarCompareValue,
// which orders numbers, text and time stamps of different kinds).
#include "Variants.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Exceptions.h"
#include "Format.h"

namespace vex {

// The storage of an array variant: bounds per dimension and the elements,
// dimension 1 varying fastest (so the last dimension can grow in place).
class TVarArray {
 public:
  // Decides where the elements live: varByte uses Bytes, every other kind uses Items, so a typed
  // array such as one of Integers also holds whole Variants.
  TVarType ElementType = varVariant;
  // Both bounds are inclusive. A high bound one below the low one makes an empty dimension.
  std::vector<std::pair<int, int>> Bounds;  // low, high
  std::vector<uint8_t> Bytes;               // varByte elements
  std::vector<Variant> Items;               // varVariant elements

  // The product of the dimension sizes: bounds (0,2) and (1,4) give 3 * 4 = 12, and one empty
  // dimension makes the whole count 0. Storage without dimensions counts 0, not the 1 the product
  // starts from.
  size_t Count() const {
    size_t n = 1;
    for (auto [low, high] : Bounds) n *= static_cast<size_t>(high - low + 1);
    return Bounds.empty() ? 0 : n;
  }

  // New elements are Empty in a variant array and the zero of the kind in a
  // typed one (0, False, "", date-time 0).
  void Resize(size_t n) {
    if (ElementType == varByte) {
      Bytes.resize(n);
    } else if (ElementType == varVariant) {
      Items.resize(n);
    } else {
      // The fill value goes through VarAsType so that new elements already have the array's own
      // kind. Elements that are already there are kept as they are.
      Items.resize(n, IsStringKind(ElementType) ? VarAsType(Variant(""), ElementType)
                                                : VarAsType(Variant(0), ElementType));
    }
  }

  // Turns one index per dimension into a position in Bytes or Items. With bounds (0,2) and (1,4),
  // the indices {1,3} give 1 + (3 - 1) * 3 = 7, because one step in dimension 2 passes over the
  // three elements of dimension 1.
  size_t Offset(std::initializer_list<int> indices) const {
    if (indices.size() != Bounds.size())
      throw EVariantError("Variant or safe array index out of bounds");
    size_t offset = 0, stride = 1;
    size_t d = 0;
    for (int index : indices) {
      auto [low, high] = Bounds[d++];
      if (index < low || index > high)
        throw EVariantError("Variant or safe array index out of bounds");
      offset += static_cast<size_t>(index - low) * stride;
      // The stride for the next dimension is the number of elements that all dimensions so far
      // span together.
      stride *= static_cast<size_t>(high - low + 1);
    }
    return offset;
  }
};

// Defined where TVarArray is a complete type, so that delete runs the destructors of its vectors.
void TVarArrayDeleter::operator()(TVarArray* array) const noexcept { delete array; }

namespace {

// The kinds of IsSignedStoredInteger keep their value in FValue.Int, whatever their width.
// varUInt64 keeps its own in FValue.UInt, so code that reads the field must tell the two apart.
bool IsIntegerKind(TVarType t) { return IsSignedStoredInteger(t) || t == varUInt64; }
bool IsFloatKind(TVarType t) {
  return t == varSingle || t == varDouble || t == varDate || t == varCurrency;
}
bool IsTimeStampKind(TVarType t) { return t == varSQLTimeStamp || t == varSQLTimeStampOffset; }

// Texts we build are UTF-8; ANSI callers get code-page bytes.
AnsiString Utf8TextToAnsi(std::string text) {
  if (IsAscii(text) && AnsiKeepsAscii()) return text;
  return Utf8ToAnsi(text);
}

// A UTF-16 text of ASCII characters only has the same bytes in a code page
// that keeps ASCII: parameter values are mostly such texts, and they skip
// iconv.
AnsiString WideTextToAnsi(const std::u16string& text) {
  if (IsAscii(text) && AnsiKeepsAscii()) return AnsiString(text.begin(), text.end());
  return WideToAnsi(text);
}

// Rounds a currency, stored as its amount times 10000, to a whole number with ties going to the
// even neighbour: 25000 (2.5) gives 2, 35000 (3.5) gives 4 and -15000 (-1.5) gives -2. The
// direction comes from raw and not from q, since q is 0 for -6000, which must still become -1.
int64_t CurrencyToInt64HalfEven(int64_t raw) {
  int64_t q = raw / 10000;
  int64_t r = raw % 10000;
  int64_t a = r < 0 ? -r : r;
  if (a > 5000 || (a == 5000 && (q % 2 != 0))) q += raw < 0 ? -1 : 1;
  return q;
}

// The current settings with a point as the decimal separator, for number texts that code reads
// back rather than a user.
TFormatSettings PointSettings() {
  TFormatSettings s = FormatSettings();
  s.DecimalSeparator = '.';
  return s;
}

// Minutes of the zone offset, as the records say them (a negative hour makes
// the minutes count backwards too).
int OffsetMinutes(const TSQLTimeStampOffset& t) {
  // -5 hours and 30 minutes make -330, not -270. An hour of 0 counts as positive, so the minutes
  // are then added with the sign they are stored with.
  int sign = t.TimeZoneHour < 0 ? -1 : 1;
  return t.TimeZoneHour * 60 + sign * t.TimeZoneMinute;
}

}  // namespace

// An empty text counts as ASCII.
bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

// ---- Life cycle ----

Variant::Variant(const Variant& other)
    : FType(other.FType), FValue(other.FValue), FAnsi(other.FAnsi), FWide(other.FWide) {
  // The array is copied in depth, nested arrays included, so two variants never share storage. A
  // by-reference variant has no FArray and copies just its pointer.
  if (other.FArray) FArray.reset(new TVarArray(*other.FArray));
}

Variant::Variant(Variant&& other) noexcept
    : FType(other.FType),
      FValue(other.FValue),
      FAnsi(std::move(other.FAnsi)),
      FWide(std::move(other.FWide)),
      FArray(std::move(other.FArray)) {
  // The source must become Empty because its array has moved away: with an array kind left in
  // FType, Array() would find no storage and raise.
  other.FType = varEmpty;
  other.FValue.Int = 0;
}

namespace {

// A text buffer larger than this is given up when a much shorter text is
// assigned, so that a variant that once held a long text does not keep it.
constexpr size_t kKeptTextCapacity = 256;

// A copy of from (a text of the same kind or a view of one, maybe of
// narrower characters) in to's buffer, which a much shorter text gives up.
template <class TText, class TFrom>
void AssignText(TText& to, const TFrom& from) {
  if (from.empty() && to.empty()) return;  // the common case: no text on either side
  // A buffer of 1000 characters is given up for a text of 400 but reused for one of 600. The new
  // text is built before the swap, so from may be a view of the old buffer.
  if (to.capacity() > kKeptTextCapacity && from.size() < to.capacity() / 2) {
    TText(from.begin(), from.end()).swap(to);
  } else if constexpr (std::is_same_v<typename TText::value_type, typename TFrom::value_type>) {
    to.assign(from.begin(), from.end());  // a view of to itself too
  } else {
    // Widened in place: assign from iterators of another character type
    // would build a temporary text first.
    to.resize(from.size());
    // Each character is converted by its value and not decoded, so a narrower source has to be
    // ASCII.
    std::copy(from.begin(), from.end(), to.begin());
  }
}

}  // namespace

// Scalars and texts are copied in place: a text reuses the buffer this
// variant already has, which saves an allocation each time a value of the
// same kind is assigned again (parameter values per execution). Arrays go
// through a whole copy, as an element may be assigned from its own array.
Variant& Variant::AssignFrom(const Variant& other) {
  if (this == &other) return *this;
  if (FArray || other.FArray) {
    // The copy is complete before the old array is released, so an element of that array can be
    // the source.
    Variant copy(other);
    *this = std::move(copy);
    return *this;
  }
  // Growing a buffer can throw after one of the texts has already changed. The variant then
  // becomes Empty instead of keeping its old kind with a mixed content.
  try {
    AssignText(FAnsi, other.FAnsi);
    AssignText(FWide, other.FWide);
  } catch (...) {
    *this = Variant();
    throw;
  }
  // Set last, when nothing can throw any more. For a text, FValue also carries the kKnownAscii
  // mark along.
  FType = other.FType;
  FValue = other.FValue;
  return *this;
}

Variant& Variant::MoveFrom(Variant& other) noexcept {
  if (this != &other) {
    FType = other.FType;
    FValue = other.FValue;
    // One side may hold no text or no array: nothing of that to move then.
    if (!FAnsi.empty() || !other.FAnsi.empty()) {
      FAnsi = std::move(other.FAnsi);
      // A moved-from string is valid but its content is unspecified. Clearing it makes sure that
      // the source, now Empty, holds no text.
      other.FAnsi.clear();
    }
    if (!FWide.empty() || !other.FWide.empty()) {
      FWide = std::move(other.FWide);
      other.FWide.clear();
    }
    if (FArray || other.FArray) FArray = std::move(other.FArray);
    other.FType = varEmpty;
    other.FValue.Int = 0;
  }
  return *this;
}

// ASCII text, the usual case, is taken with one scan and no conversion.
Variant::Variant(const char* value) {
  // A null pointer gives an empty text.
  const std::string_view text = value ? value : "";
  if (IsAscii(text) && AnsiKeepsAscii()) {
    FType = varString;
    FAnsi.assign(text);
    // A text variant has no number to store, so FValue.Int is free to carry the mark that its
    // characters are known to be ASCII.
    FValue.Int = kKnownAscii;
    return;
  }
  TakeUtf8Text(text);
}

Variant::Variant(std::string value) {
  if (IsAscii(value) && AnsiKeepsAscii()) {
    FType = varString;
    FAnsi = std::move(value);
    FValue.Int = kKnownAscii;
    return;
  }
  TakeUtf8Text(value);
}

// Takes the text that the constructors could not store as ANSI bytes, and the result is always a
// varUString. The kind of a text built from UTF-8 thus depends on its content: under a code page
// that keeps ASCII, "abc" becomes varString while a text with an accented letter becomes
// varUString.
void Variant::TakeUtf8Text(std::string_view text) {
  if (IsAscii(text)) {
    // A code page that does not keep ASCII: the text is widened.
    FWide.assign(text.begin(), text.end());
    FValue.Int = kKnownAscii;
  } else {
    // Checked before the conversion, so malformed bytes raise in the constructor and no variant
    // with damaged text comes into being.
    if (!IsValidUtf8(text))
      throw EConvertError(
          "Text of a variant is not valid UTF-8 (code-page bytes go through Variant::FromAnsi)");
    FWide = Utf8ToUtf16(text);
  }
  FType = varUString;
}

// Takes the bytes as code-page text without looking at them, so there is no validity check and no
// kKnownAscii mark.
Variant Variant::FromAnsi(AnsiString value) {
  Variant v;
  v.FType = varString;
  v.FAnsi = std::move(value);
  return v;
}

// A null pointer gives an empty text here too.
Variant::Variant(const char16_t* value) : FType(varUString), FWide(value ? value : u"") {}
Variant::Variant(std::u16string value) : FType(varUString), FWide(std::move(value)) {}
Variant::Variant(const TBcd& value) : FType(varFMTBcd) { FValue.Bcd = value; }
Variant::Variant(const TSQLTimeStamp& value) : FType(varSQLTimeStamp) { FValue.TimeStamp = value; }
Variant::Variant(const TSQLTimeStampOffset& value) : FType(varSQLTimeStampOffset) {
  FValue.TimeStampOffset = value;
}

// The text is copied before BecomeText releases the array, so a view of a text inside this
// variant's own array is still readable while it is copied.
void Variant::AssignAnsiText(std::string_view text) {
  AssignText(FAnsi, text);
  BecomeText(varString);
}

void Variant::AssignWideText(std::u16string_view text) {
  AssignText(FWide, text);
  BecomeText(varUString);
}

void Variant::AssignAsciiAsWide(std::string_view ascii) {
  AssignText(FWide, ascii);
  BecomeText(varUString);
  // Has to follow BecomeText, which resets the mark to 0. The caller vouches for the ASCII
  // content; nothing here checks it.
  FValue.Int = kKnownAscii;
}

// Completes an assignment whose text is already in place: the field of the other text kind and the
// array are emptied, so that only the field named by FType holds a value. FValue.Int goes back to
// 0, as an old number could be mistaken for the kKnownAscii mark.
void Variant::BecomeText(TVarType type) {
  if (type == varString)
    FWide.clear();
  else
    FAnsi.clear();
  FArray.reset();
  FType = type;
  FValue.Int = 0;
}

Variant Variant::Null() {
  Variant v;
  v.FType = varNull;
  return v;
}

// A date is stored as a plain double, and only the kind tells it from a varDouble.
Variant Variant::FromDateTime(TDateTime value) {
  Variant v;
  v.FType = varDate;
  v.FValue.Double = value;
  return v;
}

Variant Variant::FromOleStr(std::u16string value) {
  Variant v(std::move(value));
  v.FType = varOleStr;
  return v;
}

// Only the pointer is stored, and copies of the variant share it.
Variant Variant::FromObject(void* object) {
  Variant v;
  v.FType = varByRef;
  v.FValue.Pointer = object;
  return v;
}

// Makes a variant that stands for another variant's array without copying it. The target must
// outlive the reference, and only arrays of variants are accepted. The kind is checked once here,
// so a target that is later given a plain value makes Array() raise.
Variant Variant::RefToArray(Variant* array) {
  if (array == nullptr || array->FType != (varArray | varVariant))
    throw EVariantError("A variant array reference must point at a variant array");
  Variant v;
  v.FType = varByRef | varVariant;
  v.FValue.Ref = array;
  return v;
}

// Dates and Booleans are not numeric here although both convert to numbers.
bool Variant::IsNumeric() const {
  return IsIntegerKind(FType) || FType == varSingle || FType == varDouble || FType == varCurrency ||
         FType == varFMTBcd;
}

// Always throws. The switches below rely on it: a case that ends in a call to it does not run on
// into the next case.
void Variant::CastError(TVarType to) const {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(FType) +
                              ") into type (" + VarTypeAsText(to) + ")");
}

// ---- Numbers ----

long double Variant::NumberOf(TVarType to, const TFormatSettings& s) const {
  // The common path for kinds without an exact route of their own. The argument to only names the
  // target in the error message, and checking the range of the result is left to the callers. Null
  // has no case, so it ends in CastError.
  switch (FType) {
    case varEmpty:
      return 0;
    case varBoolean:
      // True counts as -1. Asking a True variant for an unsigned integer therefore raises, as -1
      // is below the range.
      return FValue.Bool ? -1 : 0;
    case varSingle:
      return FValue.Single;
    case varDouble:
    case varDate:
      return FValue.Double;
    case varCurrency:
      return CurrToFloat(Currency::FromRaw(FValue.Int));
    case varUInt64:
      return static_cast<long double>(FValue.UInt);
    case varOleStr:
    case varString:
    case varUString: {
      long double value;
      if (!TryStrToFloat(ToAnsiString(s), value, s)) CastError(to);
      return value;
    }
    case varFMTBcd: {
      long double value = 0;
      // from_chars accepts only a point as the decimal separator, so the text is made with
      // PointSettings and not with s.
      std::string text = BcdToStr(FValue.Bcd, PointSettings());
      std::from_chars(text.data(), text.data() + text.size(), value);
      return value;
    }
    case varSQLTimeStamp:
    case varSQLTimeStampOffset:
      return ToDateTime(s);
    default:
      if (IsSignedStoredInteger(FType)) return static_cast<long double>(FValue.Int);
      CastError(to);
  }
}

int64_t Variant::IntegerInRange(int64_t low, int64_t high, TVarType to,
                                const TFormatSettings& s) const {
  int64_t value;
  if (IsSignedStoredInteger(FType)) {
    value = FValue.Int;
  } else if (FType == varUInt64) {
    // Without this test the cast would turn 2^63 into INT64_MIN, which lies inside the limits of
    // Int64.
    if (FValue.UInt > static_cast<uint64_t>(INT64_MAX)) CastError(to);
    value = static_cast<int64_t>(FValue.UInt);
  } else if (FType == varCurrency) {
    value = CurrencyToInt64HalfEven(FValue.Int);
  } else if (FType == varFMTBcd) {
    try {
      value = BcdToInt64(FValue.Bcd);
    } catch (const EConvertError&) {
      // Callers of a variant conversion get one kind of error, the cast error that names both
      // types.
      CastError(to);
    }
  } else if (IsStringKind(FType) && TryStrToInt64(ToAnsiString(s), value)) {
    // taken as written
  } else if (FType == varNull) {
    CastError(to);
  } else {
    // A text that is not a plain integer arrives here: with a point as the separator, "2.5" is
    // read as a number and gives 2. "$FF" was already taken as 255 above.
    long double number = RoundHalfEven(NumberOf(to, s));
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    // The upper limit is exclusive because 2^63 is one more than INT64_MAX. A cast outside this
    // range would be undefined.
    if (!(number >= -9223372036854775808.0L && number < 9223372036854775808.0L)) CastError(to);
    value = static_cast<int64_t>(number);
  }
  if (value < low || value > high) CastError(to);
  return value;
}

// In this and the following narrow conversions the cast loses nothing, because IntegerInRange has
// already raised for a value outside the limits: 300 asked for as a Byte raises and does not wrap
// to 44.
int8_t Variant::ToInt8(const TFormatSettings& s) const {
  return static_cast<int8_t>(IntegerInRange(INT8_MIN, INT8_MAX, varShortInt, s));
}
uint8_t Variant::ToUInt8(const TFormatSettings& s) const {
  return static_cast<uint8_t>(IntegerInRange(0, UINT8_MAX, varByte, s));
}
int16_t Variant::ToInt16(const TFormatSettings& s) const {
  return static_cast<int16_t>(IntegerInRange(INT16_MIN, INT16_MAX, varSmallint, s));
}
uint16_t Variant::ToUInt16(const TFormatSettings& s) const {
  return static_cast<uint16_t>(IntegerInRange(0, UINT16_MAX, varWord, s));
}
int32_t Variant::ToInt32(const TFormatSettings& s) const {
  return static_cast<int32_t>(IntegerInRange(INT32_MIN, INT32_MAX, varInteger, s));
}
uint32_t Variant::ToUInt32(const TFormatSettings& s) const {
  return static_cast<uint32_t>(IntegerInRange(0, UINT32_MAX, varLongWord, s));
}
int64_t Variant::ConvertToInt64(const TFormatSettings& s) const {
  return IntegerInRange(INT64_MIN, INT64_MAX, varInt64, s);
}

// Has its own path because values above INT64_MAX do not fit the int64_t that IntegerInRange works
// with.
uint64_t Variant::ToUInt64(const TFormatSettings& s) const {
  if (FType == varUInt64) return FValue.UInt;
  if (IsSignedStoredInteger(FType) || FType == varCurrency || FType == varBoolean) {
    int64_t value = IntegerInRange(0, INT64_MAX, varUInt64, s);
    return static_cast<uint64_t>(value);
  }
  // Whole numbers in text or BCD are read digit by digit, so 18446744073709551615 arrives exactly.
  // Everything else falls through to the rounding path at the end.
  if (IsStringKind(FType) || FType == varFMTBcd) {
    std::string text = FType == varFMTBcd ? BcdToStr(FValue.Bcd, PointSettings()) : ToAnsiString(s);
    // from_chars does not skip leading blanks by itself.
    size_t start = text.find_first_not_of(' ');
    if (start != std::string::npos) {
      uint64_t value;
      auto r = std::from_chars(text.data() + start, text.data() + text.size(), value);
      // The whole text must have been used. Otherwise "12.7" would stop at the point and return
      // 12, while the path below rounds it to 13.
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return value;
    }
  }
  if (FType == varNull) CastError(varUInt64);
  long double number = RoundHalfEven(NumberOf(varUInt64, s));
  if (!(number >= 0 && number < 18446744073709551616.0L)) CastError(varUInt64);
  return static_cast<uint64_t>(number);
}

long double Variant::ToExtended(const TFormatSettings& s) const {
  // Null has no number and raises, while Empty counts as 0.
  if (FType == varNull) CastError(varDouble);
  return NumberOf(varDouble, s);
}

double Variant::ConvertToDouble(const TFormatSettings& s) const {
  long double value = ToExtended(s);
  // A finite value too large for a double raises, but infinities and NaN pass through unchanged.
  // Digits beyond the precision of the target are rounded without an error.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<double>::max())
    CastError(varDouble);
  return static_cast<double>(value);
}

float Variant::ToSingle(const TFormatSettings& s) const {
  if (FType == varNull) CastError(varSingle);
  long double value = NumberOf(varSingle, s);
  // The same rule with the limit of a single: 1e39 raises and infinity passes.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
    CastError(varSingle);
  return static_cast<float>(value);
}

// Integers, BCD values and texts go to the scaled amount without a detour through binary floating
// point, which could change the last decimals. Floats, dates, Booleans and Empty take the default
// branch.
Currency Variant::ToCurrency(const TFormatSettings& s) const {
  Currency result;
  switch (FType) {
    case varCurrency:
      return Currency::FromRaw(FValue.Int);
    case varNull:
      CastError(varCurrency);
    case varOleStr:
    case varString:
    case varUString:
      if (!TryStrToCurr(ToAnsiString(s), result, s)) CastError(varCurrency);
      return result;
    case varFMTBcd:
      if (!BcdToCurr(FValue.Bcd, result)) CastError(varCurrency);
      return result;
    case varUInt64:
      // The quotient is the largest whole amount whose scaled value still fits an int64_t, so the
      // multiplication in the next statement cannot overflow.
      if (FValue.UInt > static_cast<uint64_t>(INT64_MAX / Currency::kScale)) CastError(varCurrency);
      return Currency::FromRaw(static_cast<int64_t>(FValue.UInt) * Currency::kScale);
    default:
      if (IsSignedStoredInteger(FType)) {
        int64_t raw;
        // A signed overflow would be undefined, so the builtin detects it and the value is
        // refused.
        if (__builtin_mul_overflow(FValue.Int, Currency::kScale, &raw)) CastError(varCurrency);
        return Currency::FromRaw(raw);
      }
      if (!TryFloatToCurr(NumberOf(varCurrency, s), result)) CastError(varCurrency);
      return result;
  }
}

// Any number other than zero is True, NaN included, since it compares unequal to 0. Empty is
// False. Null and the time stamps reach the default branch and raise.
bool Variant::ToBoolean(const TFormatSettings& s) const {
  switch (FType) {
    case varEmpty:
      return false;
    case varBoolean:
      return FValue.Bool;
    case varOleStr:
    case varString:
    case varUString: {
      bool value;
      if (!TryStrToBool(ToAnsiString(s), value, s)) CastError(varBoolean);
      return value;
    }
    case varFMTBcd:
      return !IsBcdZero(FValue.Bcd);
    case varCurrency:
      return FValue.Int != 0;
    case varUInt64:
      return FValue.UInt != 0;
    case varSingle:
      return FValue.Single != 0;
    case varDouble:
    case varDate:
      return FValue.Double != 0;
    default:
      if (IsSignedStoredInteger(FType)) return FValue.Int != 0;
      CastError(varBoolean);
  }
}

TDateTime Variant::ToDateTime(const TFormatSettings& s) const {
  switch (FType) {
    case varDate:
      return FValue.Double;
    case varSQLTimeStamp:
      return SQLTimeStampToDateTime(FValue.TimeStamp);
    case varSQLTimeStampOffset:
      return SQLTimeStampToDateTime(SQLTimeStampOffsetToLocal(FValue.TimeStampOffset));
    case varNull:
    // A Boolean is refused by name here. In the default branch NumberOf would turn True into -1
    // and so into a date.
    case varBoolean:
      CastError(varDate);
    case varOleStr:
    case varString:
    case varUString: {
      AnsiString text = ToAnsiString(s);
      TDateTime value;
      // The date reading comes first, so a text that both readings accept is a date. Only then is
      // the text taken as a plain day number.
      if (TryStrToDateTime(text, value, s)) return value;
      long double number;
      if (TryStrToFloat(text, number, s) && std::fabs(number) <= std::numeric_limits<double>::max())
        return static_cast<double>(number);
      CastError(varDate);
    }
    default: {
      // NumberOf calls back into this method for time stamps. Those kinds have already returned
      // above, so the two do not recurse.
      long double value = NumberOf(varDate, s);
      // Infinity raises here too, unlike in ConvertToDouble, which lets it pass.
      if (std::fabs(value) > std::numeric_limits<double>::max()) CastError(varDate);
      return static_cast<double>(value);
    }
  }
}

TBcd Variant::ToBcd(const TFormatSettings& s) const {
  switch (FType) {
    case varFMTBcd:
      return FValue.Bcd;
    case varNull:
      CastError(varFMTBcd);
    case varEmpty:
      return Int64ToBcd(0);
    case varBoolean:
      return Int64ToBcd(FValue.Bool ? -1 : 0);
    case varUInt64:
      // Goes through decimal text because Int64ToBcd takes a signed value, and the upper half of
      // the unsigned range does not fit one.
      return StrToBcd(std::to_string(FValue.UInt), PointSettings());
    case varCurrency: {
      TBcd result;
      CurrToBcd(Currency::FromRaw(FValue.Int), result);
      return result;
    }
    case varOleStr:
    case varString:
    case varUString: {
      TBcd result;
      if (!TryStrToBcd(ToAnsiString(s), result, s)) CastError(varFMTBcd);
      return result;
    }
    // A binary number keeps the shortest digits that read back as it.
    case varSingle:
      // Infinities and NaN have no decimal digits to store.
      if (!std::isfinite(FValue.Single)) CastError(varFMTBcd);
      // Singles have their own conversion: widened to a double first, the single 0.1 would come
      // out as 0.10000000149011612.
      return SingleToBcd(FValue.Single);
    case varDouble:
    case varDate:
      if (!std::isfinite(FValue.Double)) CastError(varFMTBcd);
      return DoubleToBcd(FValue.Double);
    default:
      if (IsSignedStoredInteger(FType)) return Int64ToBcd(FValue.Int);
      CastError(varFMTBcd);
  }
}

TSQLTimeStamp Variant::ToSQLTimeStamp(const TFormatSettings& s) const {
  if (FType == varSQLTimeStamp) return FValue.TimeStamp;
  if (FType == varSQLTimeStampOffset) return SQLTimeStampOffsetToLocal(FValue.TimeStampOffset);
  // Tested here so that the error names SQLTimeStamp; ToDateTime would raise as well but name
  // Date.
  if (FType == varNull) CastError(varSQLTimeStamp);
  return DateTimeToSQLTimeStamp(ToDateTime(s));
}

TSQLTimeStampOffset Variant::ToSQLTimeStampOffset(const TFormatSettings& s) const {
  if (FType == varSQLTimeStampOffset) return FValue.TimeStampOffset;
  if (FType == varSQLTimeStamp) return SQLTimeStampToOffset(FValue.TimeStamp);
  if (FType == varNull) CastError(varSQLTimeStampOffset);
  return DateTimeToSQLTimeStampOffset(ToDateTime(s));
}

// ---- Text ----

AnsiString Variant::ToAnsiString(const TFormatSettings& s) const {
  // Null gives an empty text where the number conversions raise, so a caller that must tell Null
  // from an empty text has to test the kind first. Arrays and references end in CastError.
  switch (FType) {
    case varEmpty:
    case varNull:
      return AnsiString();
    case varString:
      return FAnsi;
    case varOleStr:
    case varUString:
      return WideTextToAnsi(FWide);
    case varBoolean:
      // The words for True and False and the date texts depend on the settings and may hold other
      // characters than ASCII, so they are converted to the code page. Plain number texts are
      // returned as they are.
      return Utf8TextToAnsi(BoolToStr(FValue.Bool, true, s));
    case varSingle:
      return FloatToStr(FValue.Single, s);
    case varDouble:
      return FloatToStr(FValue.Double, s);
    case varCurrency:
      return CurrToStr(Currency::FromRaw(FValue.Int), s);
    case varDate:
      return Utf8TextToAnsi(DateTimeToStr(FValue.Double, s));
    case varUInt64:
      return std::to_string(FValue.UInt);
    case varFMTBcd:
      return BcdToStr(FValue.Bcd, s);
    case varSQLTimeStamp:
      return Utf8TextToAnsi(SQLTimeStampToStr("", FValue.TimeStamp, s));
    case varSQLTimeStampOffset:
      return Utf8TextToAnsi(SQLTimeStampOffsetToStr("", FValue.TimeStampOffset, s));
    default:
      if (IsSignedStoredInteger(FType)) return std::to_string(FValue.Int);
      CastError(varString);
  }
}

size_t Variant::AnsiTextSize() const {
  // The settings are fetched only for kinds that have to be formatted. For a text, its size does
  // not depend on them.
  return IsStr() ? TextAnsiSize() : ToAnsiString(FormatSettings()).size();
}

size_t Variant::AnsiTextSize(const TFormatSettings& s) const {
  return IsStr() ? TextAnsiSize() : ToAnsiString(s).size();
}

size_t Variant::TextAnsiSize() const {
  if (FType == varString) return FAnsi.size();
  // An ASCII text takes one byte per character in a code page that keeps ASCII, so its length is
  // already the answer. The mark saves the scan, and any other text is converted just to be
  // measured.
  return (FValue.Int == kKnownAscii || IsAscii(FWide)) && AnsiKeepsAscii()
             ? FWide.size()
             : WideToAnsi(FWide).size();
}

std::u16string Variant::ToUnicodeString(const TFormatSettings& s) const {
  switch (FType) {
    case varOleStr:
    case varUString:
      return FWide;
    case varString:
      return AnsiToWide(FAnsi);
    case varBoolean:
      // Booleans, dates and time stamps go straight from UTF-8 to UTF-16. A detour through
      // ToAnsiString would lose characters that the code page does not have.
      return Utf8ToUtf16(BoolToStr(FValue.Bool, true, s));
    case varDate:
      return Utf8ToUtf16(DateTimeToStr(FValue.Double, s));
    case varSQLTimeStamp:
      return Utf8ToUtf16(SQLTimeStampToStr("", FValue.TimeStamp, s));
    case varSQLTimeStampOffset:
      return Utf8ToUtf16(SQLTimeStampOffsetToStr("", FValue.TimeStampOffset, s));
    default: {
      // The remaining texts are ASCII (digits, sign, separator).
      AnsiString text = ToAnsiString(s);
      return std::u16string(text.begin(), text.end());
    }
  }
}

// ---- Arrays ----

const TVarArray& Variant::Array() const {
  // A reference leads to the storage of its target. The array methods below thus work on a
  // reference as on the array itself, and a change made through it is seen in the target.
  if (FType == (varByRef | varVariant)) return FValue.Ref->Array();
  if (!(FType & varArray) || !FArray) throw EVariantError("Variant is not an array");
  return *FArray;
}

TVarArray& Variant::Array() {
  if (FType == (varByRef | varVariant)) return FValue.Ref->Array();
  if (!(FType & varArray) || !FArray) throw EVariantError("Variant is not an array");
  return *FArray;
}

// Answers 0 when the variant is not an array, where the other array methods raise through Array().
int Variant::DimCount() const { return IsArray() ? static_cast<int>(Array().Bounds.size()) : 0; }

int Variant::LowBound(int dim) const {
  const TVarArray& a = Array();
  // Dimensions count from 1.
  if (dim < 1 || dim > static_cast<int>(a.Bounds.size()))
    throw EVariantError("Variant or safe array index out of bounds");
  return a.Bounds[dim - 1].first;
}

int Variant::HighBound(int dim) const {
  const TVarArray& a = Array();
  if (dim < 1 || dim > static_cast<int>(a.Bounds.size()))
    throw EVariantError("Variant or safe array index out of bounds");
  return a.Bounds[dim - 1].second;
}

size_t Variant::ElementCount() const { return Array().Count(); }

// The step between elements at Data(). An array of Integer kind still steps by a whole Variant, as
// only byte arrays are stored packed.
size_t Variant::ElementSize() const { return Array().ElementType == varByte ? 1 : sizeof(Variant); }

// Points at packed bytes for varByte and at Variant objects for every other kind. The pointer is
// good only until the array is resized, replaced or released.
void* Variant::Data() {
  TVarArray& a = Array();
  return a.ElementType == varByte ? static_cast<void*>(a.Bytes.data())
                                  : static_cast<void*>(a.Items.data());
}

const void* Variant::Data() const {
  const TVarArray& a = Array();
  return a.ElementType == varByte ? static_cast<const void*>(a.Bytes.data())
                                  : static_cast<const void*>(a.Items.data());
}

// Returns a copy, so changing the result leaves the array as it was.
Variant Variant::GetElement(std::initializer_list<int> indices) const {
  const TVarArray& a = Array();
  size_t offset = a.Offset(indices);
  if (a.ElementType == varByte) return Variant(a.Bytes[offset]);
  return a.Items[offset];
}

void Variant::SetElement(std::initializer_list<int> indices, const Variant& value) {
  TVarArray& a = Array();
  size_t offset = a.Offset(indices);
  // A byte array has no room for Null, so Null raises here, as does 300. Typed arrays of other
  // kinds keep a clear value as it is and convert any other to their kind. A failed conversion
  // leaves the element unchanged.
  if (a.ElementType == varByte)
    a.Bytes[offset] = value.ToUInt8();
  else if (a.ElementType == varVariant)
    a.Items[offset] = value;
  else
    a.Items[offset] = value.IsClear() ? value : VarAsType(value, a.ElementType);
}

Variant& Variant::Item(int index) {
  TVarArray& a = Array();
  // A reference lets the caller write without a conversion. Only an array of variants can allow
  // that, since a typed array could end up with elements of another kind.
  if (a.ElementType != varVariant)
    throw EVariantError("Array " + VarTypeAsText(a.ElementType) +
                        " has no variant elements to change in place");
  // A single index is passed, so an array of several dimensions raises. The reference is good
  // until the array is resized or released.
  return a.Items[a.Offset({index})];
}

// Only the last dimension can change. It varies slowest, so the elements already there keep their
// positions: bounds (0,2),(1,4) with a new high bound of 5 go from 12 to 15 elements and the first
// 12 stay in place.
void Variant::Redim(int highBound) {
  TVarArray& a = Array();
  // With a low bound of 0, a high bound of -1 empties the dimension and -2 is refused, because its
  // size would be negative.
  if (a.Bounds.empty() || highBound < a.Bounds.back().first - 1)
    throw EVariantError("Variant or safe array index out of bounds");
  a.Bounds.back().second = highBound;
  a.Resize(a.Count());
}

std::string VarTypeAsText(TVarType type) {
  std::string prefix;
  // The two reference kinds are compared whole before the switch, which looks only at the part of
  // the code under varTypeMask.
  if (type == (varByRef | varVariant)) return "Array Variant (by reference)";
  if (type == varByRef) return "Object (by reference)";
  if (type & varArray) prefix = "Array ";
  switch (type & varTypeMask) {
    case varEmpty:
      return prefix + "Empty";
    case varNull:
      return prefix + "Null";
    case varSmallint:
      return prefix + "Smallint";
    case varInteger:
      return prefix + "Integer";
    case varSingle:
      return prefix + "Single";
    case varDouble:
      return prefix + "Double";
    case varCurrency:
      return prefix + "Currency";
    case varDate:
      return prefix + "Date";
    case varOleStr:
      return prefix + "OleStr";
    case varBoolean:
      return prefix + "Boolean";
    case varVariant:
      return prefix + "Variant";
    case varShortInt:
      return prefix + "ShortInt";
    case varByte:
      return prefix + "Byte";
    case varWord:
      return prefix + "Word";
    case varLongWord:
      return prefix + "LongWord";
    case varInt64:
      return prefix + "Int64";
    case varUInt64:
      return prefix + "UInt64";
    case varString:
      return prefix + "String";
    case varUString:
      return prefix + "UnicodeString";
    case varSQLTimeStamp:
      return prefix + "SQLTimeStamp";
    case varSQLTimeStampOffset:
      return prefix + "SQLTimeStampOffset";
    case varFMTBcd:
      return prefix + "FMTBcd";
    default:
      // Shows the whole code in hexadecimal, flags included, so that an unknown kind can be
      // recognised from the message.
      return prefix + "Unknown $" + Format("%.4x", static_cast<unsigned>(type));
  }
}

Variant VarArrayCreate(std::initializer_list<int> bounds, TVarType elementType) {
  if (bounds.size() == 0 || bounds.size() % 2 != 0)
    throw EVariantError("Variant array bounds must come in low and high pairs");
  // The kinds an array may hold. Resize fills typed arrays through VarAsType, so a kind added here
  // also needs a branch there. BCD values and time stamps are refused as an element kind, but an
  // array of variants can hold them.
  switch (elementType) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varOleStr:
    case varBoolean:
    case varVariant:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
    case varString:
    case varUString:
      break;
    default:
      throw EVariantError("Variant arrays of " + VarTypeAsText(elementType) + " are not supported");
  }
  // Owned from the start, so the storage is released when a bad pair of bounds raises below.
  std::unique_ptr<TVarArray, TVarArrayDeleter> array(new TVarArray);
  array->ElementType = elementType;
  for (auto it = bounds.begin(); it != bounds.end(); it += 2) {
    // A high bound one below the low one is allowed and makes an empty dimension.
    if (it[1] < it[0] - 1) throw EVariantError("Variant or safe array index out of bounds");
    array->Bounds.emplace_back(it[0], it[1]);
  }
  array->Resize(array->Count());
  Variant v;
  v.FType = varArray | elementType;
  v.FArray = std::move(array);
  return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  // Without values the bounds are 0 and -1, an empty array.
  Variant v = VarArrayCreate({0, static_cast<int>(values.size()) - 1}, varVariant);
  // The cast holds because the array was just created with varVariant elements; a byte array would
  // give packed bytes here.
  Variant* items = static_cast<Variant*>(v.Data());
  size_t i = 0;
  for (const Variant& value : values) items[i++] = value;
  return v;
}

Variant VarByteArrayOf(const void* data, size_t size) {
  Variant v = VarArrayCreate({0, static_cast<int>(size) - 1}, varByte);
  // Skipped for an empty array, as memcpy must not be given a null pointer even for 0 bytes.
  if (size > 0) std::memcpy(v.Data(), data, size);
  return v;
}

Variant VarAsType(const Variant& v, TVarType type) {
  // A clear value passes through unconverted, so a Null database value, for example, stays Null
  // whatever kind is asked for and does not raise.
  if (v.IsClear()) return v;
  switch (type) {
    case varSmallint:
      return Variant(v.ToInt16());
    case varInteger:
      return Variant(v.ToInt32());
    case varSingle:
      return Variant(v.ToSingle());
    case varDouble:
      return Variant(v.ToDouble());
    case varCurrency:
      return Variant(v.ToCurrency());
    case varDate:
      return Variant::FromDateTime(v.ToDateTime());
    case varOleStr:
      return Variant::FromOleStr(v.ToUnicodeString());
    case varBoolean:
      return Variant(v.ToBoolean());
    case varShortInt:
      return Variant(v.ToInt8());
    case varByte:
      return Variant(v.ToUInt8());
    case varWord:
      return Variant(v.ToUInt16());
    case varLongWord:
      return Variant(v.ToUInt32());
    case varInt64:
      return Variant(v.ToInt64());
    case varUInt64:
      return Variant(v.ToUInt64());
    case varString:
      return Variant::FromAnsi(v.ToAnsiString());
    case varUString:
      return Variant(v.ToUnicodeString());
    case varFMTBcd:
      return Variant(v.ToBcd());
    case varSQLTimeStamp:
      return Variant(v.ToSQLTimeStamp());
    case varSQLTimeStampOffset:
      return Variant(v.ToSQLTimeStampOffset());
    default:
      // Reached for targets that are no scalar kind, such as varVariant or an array kind.
      throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(v.VType()) +
                                  ") into type (" + VarTypeAsText(type) + ")");
  }
}

// ---- Comparison ----

namespace {

using R = TVariantRelationship;

// Needs only < and == of the type, so it serves numbers, Booleans, tuples and strings alike. NaN
// fails all three tests and is unequal even to itself.
template <class T>
R Order(const T& a, const T& b) {
  if (a < b) return R::vrLessThan;
  if (b < a) return R::vrGreaterThan;
  if (a == b) return R::vrEqual;
  return R::vrNotEqual;  // NaN
}

R FromSign(int c) { return c < 0 ? R::vrLessThan : c > 0 ? R::vrGreaterThan : R::vrEqual; }

R CompareTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  auto key = [](const TSQLTimeStamp& t) {
    // Tuples compare from the first field on, so the year decides before the month and the
    // fraction comes last. Comparing the fields avoids a trip through TDateTime, whose double may
    // not hold the fraction exactly.
    return std::tuple(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions);
  };
  return Order(key(a), key(b));
}

// A UTC point of an offset record, in milliseconds: its local time minus the offset.
bool UtcOf(const TSQLTimeStampOffset& t, int64_t& point) {
  TDateTime local;
  try {
    local = SQLTimeStampToDateTime(SQLTimeStampOffsetToLocal(t));
  } catch (const Exception&) {
    // A record that makes no valid date has no point in time, and the caller then answers not
    // equal.
    return false;
  }
  TTimeStamp stamp = DateTimeToTimeStamp(local);
  // A local time of 12:00 with an offset of 120 minutes is 43200000 - 7200000 = 36000000 ms, or
  // 10:00. The day number is widened first because a product such as 40000 * 86400000 does not fit
  // 32 bits.
  point = static_cast<int64_t>(stamp.Date) * MSecsPerDay + stamp.Time -
          int64_t{OffsetMinutes(t)} * 60000;
  return true;
}

// Exact comparison of two integer kinds.
R CompareIntegers(const Variant& a, const Variant& b) {
  // Marks values above INT64_MAX, for which ToInt64 would raise. Such a value is greater than any
  // that is not marked, so 2^63 against -1 is decided without converting either side to the
  // other's type.
  bool aBig = a.VType() == varUInt64 && a.ToUInt64() > static_cast<uint64_t>(INT64_MAX);
  bool bBig = b.VType() == varUInt64 && b.ToUInt64() > static_cast<uint64_t>(INT64_MAX);
  if (aBig || bBig) {
    if (aBig && bBig) return Order(a.ToUInt64(), b.ToUInt64());
    return aBig ? R::vrGreaterThan : R::vrLessThan;
  }
  return Order(a.ToInt64(), b.ToInt64());
}

R CompareNumbers(const Variant& a, const Variant& b, const TFormatSettings& s) {
  TVarType ta = a.VType(), tb = b.VType();
  if (IsIntegerKind(ta) && IsIntegerKind(tb)) return CompareIntegers(a, b);
  // Exact kinds have a finite decimal form, so a pair of them is compared as BCD and no digit is
  // lost on the way.
  bool exactA = IsIntegerKind(ta) || ta == varFMTBcd || ta == varCurrency;
  bool exactB = IsIntegerKind(tb) || tb == varFMTBcd || tb == varCurrency;
  if (exactA && exactB) return FromSign(BcdCompare(a.ToBcd(s), b.ToBcd(s)));
  // A decimal kind against a float compares at the float's precision, so that
  // the currency or decimal 0.1 equals the double 0.1.
  bool decimalA = ta == varFMTBcd || ta == varCurrency,
       decimalB = tb == varFMTBcd || tb == varCurrency;
  if (decimalA || decimalB) {
    // Both sides narrow to single when either is one. Widened to double, the single 0.1 is
    // 0.10000000149011612 and would differ from the currency 0.1.
    if (ta == varSingle || tb == varSingle) return Order(a.ToSingle(s), b.ToSingle(s));
    return Order(a.ToDouble(s), b.ToDouble(s));
  }
  // Two floats, or a float and an integer, compare at the widest precision. The single 0.1 and the
  // double 0.1 are therefore not equal.
  return Order(a.ToExtended(s), b.ToExtended(s));
}

bool IsNumberLike(TVarType t) { return IsIntegerKind(t) || IsFloatKind(t) || t == varFMTBcd; }

}  // namespace

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b, const TFormatSettings& s) {
  TVarType ta = a.VType(), tb = b.VType();
  // Empty equals only Empty and Null equals only Null. Against anything else they are neither less
  // nor greater, just not equal.
  if (ta == varEmpty) return tb == varEmpty ? R::vrEqual : R::vrNotEqual;
  if (ta == varNull) return tb == varNull ? R::vrEqual : R::vrNotEqual;
  if (tb == varEmpty || tb == varNull) return R::vrNotEqual;
  // Arrays and object references are not compared by content, so even an array against itself is
  // not equal.
  if (a.IsArray() || b.IsArray() || ta == varByRef || tb == varByRef) return R::vrNotEqual;

  // A value that cannot be converted for the comparison makes the two not equal; the exception
  // does not reach the caller.
  try {
    if (IsStringKind(ta) && IsStringKind(tb)) {
      if (ta == varString && tb == varString) {
        // Bytes compare unsigned.
        AnsiString x = a.ToAnsiString(s), y = b.ToAnsiString(s);
        std::string_view vx(x), vy(y);
        size_t n = std::min(vx.size(), vy.size());
        int c = n == 0 ? 0 : std::memcmp(vx.data(), vy.data(), n);
        // When one text begins with the other, the shorter one is less: "ab" comes before "abc".
        if (c == 0) c = vx.size() < vy.size() ? -1 : vx.size() > vy.size() ? 1 : 0;
        return FromSign(c);
      }
      // With a UTF-16 text on either side both are compared as UTF-16, code unit by code unit and
      // without the process collator.
      return Order(a.ToUnicodeString(s), b.ToUnicodeString(s));
    }
    if (ta == varSQLTimeStamp && tb == varSQLTimeStamp)
      return CompareTimeStamps(a.ToSQLTimeStamp(s), b.ToSQLTimeStamp(s));
    if (ta == varSQLTimeStampOffset && tb == varSQLTimeStampOffset) {
      int64_t x, y;
      if (UtcOf(a.ToSQLTimeStampOffset(s), x) && UtcOf(b.ToSQLTimeStampOffset(s), y))
        return Order(x, y);
      return R::vrNotEqual;
    }
    // One Boolean is enough to compare both sides as Booleans, so True equals 5 although True
    // converts to the number -1. False is less than True.
    if (ta == varBoolean || tb == varBoolean) {
      bool x, y;
      try {
        x = a.ToBoolean(s);
        y = b.ToBoolean(s);
      } catch (const Exception&) {
        return R::vrNotEqual;
      }
      return Order(x, y);
    }
    // A date or time stamp on either side turns both into a TDateTime, so a number is read as a
    // day count and a text as a date. This test comes before the number test because varDate also
    // counts as number-like there.
    bool dateSide = ta == varDate || tb == varDate || IsTimeStampKind(ta) || IsTimeStampKind(tb);
    if (dateSide) {
      TDateTime x, y;
      try {
        x = a.ToDateTime(s);
        y = b.ToDateTime(s);
      } catch (const Exception&) {
        return R::vrNotEqual;
      }
      return Order(x, y);
    }
    if (IsNumberLike(ta) && IsNumberLike(tb)) return CompareNumbers(a, b, s);
    if (IsStringKind(ta) || IsStringKind(tb)) {
      // A text against a number: the text as its number (exactly when it fits a TBcd).
      bool textFirst = IsStringKind(ta);
      const Variant& other = textFirst ? b : a;
      AnsiString text = (textFirst ? a : b).ToAnsiString(s);
      TBcd bcd;
      R r;
      if (TryStrToBcd(text, bcd, s)) {
        // The text becomes a decimal, so CompareNumbers applies its rule for a decimal against a
        // float: "0.1" equals the double 0.1.
        r = CompareNumbers(Variant(bcd), other, s);
      } else {
        long double number;
        if (!TryStrToFloat(text, number, s)) return R::vrNotEqual;
        r = Order(number, other.ToExtended(s));
      }
      // r says how the text stands to the number, so it is turned round when the number came
      // first. For a = 5 and b = "7" the text is greater, and the answer is that a is less. Equal
      // and not equal read the same from both sides.
      if (textFirst || r == R::vrEqual || r == R::vrNotEqual) return r;
      return r == R::vrLessThan ? R::vrGreaterThan : R::vrLessThan;
    }
  } catch (const Exception&) {
    return R::vrNotEqual;
  }
  return R::vrNotEqual;
}

}  // namespace vex
