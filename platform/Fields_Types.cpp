// The value classes of TField: strings, numbers, Booleans, dates, SQL time
// stamps, bytes, blobs, variants and object fields; the default class per
// field type. One section a class or family, getters before setters; a
// setter converts the value to the field's working form and checks it against
// the field's range (RangeError) or form (DatabaseError: "'x' is not a valid
// ... value") before SetData hands it to the dataset. The last section maps
// each field type to its class and name.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "DataSet.h"
#include "FloatFormat.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {
namespace {

std::string Utf8OfAnsi(const AnsiString& text) { return AnsiToUtf8(text); }

// The UTF-16 text of a wide memo's bytes.
std::u16string WideOfBytes(const TBytes& bytes) {
  // An odd last byte is dropped: five bytes give two UTF-16 units. The units are taken in the
  // machine's own byte order, with no byte order mark looked for.
  std::u16string text(bytes.size() / 2, u'\0');
  // Empty bytes are skipped because data() of an empty vector may be null, and memcpy must not be
  // given a null pointer even for a length of zero.
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

}  // namespace

// ---- TStringField ------------------------------------------------------

TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  // The data type is what the conversions and FieldTypeName go by. Classes derived from this one
  // run this constructor first and then put their own type, and where needed their own size, over
  // these defaults.
  FDataType = ftString;
  SetSize(20);
}

// Returns false for null and leaves Value as it was, so a caller can tell null from an empty
// string. The getters that return plain text lose that difference, while GetAsVariant keeps it.
bool TStringField::GetValue(AnsiString& Value) const {
  if (WideSlot()) {
    std::u16string wide;
    if (!GetWideValue(wide)) return false;
    Value = WideToAnsi(wide);
    return true;
  }
  // One byte more than the slot, zeroed, so that text filling all DataSize() bytes is still
  // followed by a terminator.
  std::vector<char> buffer(static_cast<size_t>(DataSize()) + 1, '\0');
  if (!GetData(buffer.data())) return false;
  // The text ends at the first zero byte, so whatever follows a zero inside the slot is not
  // returned. The bound of buffer.size() - 1 stops the scan at the end of the slot if no zero
  // turns up.
  Value.assign(buffer.data(), strnlen(buffer.data(), buffer.size() - 1));
  // The padding of a fixed-length column is cut only when both flags are set. With either one off,
  // the trailing spaces are returned as part of the value.
  if (FFixedChar && FTransliterate)
    while (!Value.empty() && Value.back() == ' ') Value.pop_back();
  return true;
}

// On null this returns false and, unlike GetValue on an ANSI slot, leaves Value empty rather than
// untouched.
bool TStringField::GetWideValue(std::u16string& Value) const {
  // Read straight into the value: one allocation a read, not two.
  Value.assign(static_cast<size_t>(DataSize()) / 2 + 1, u'\0');
  // A negative length means null and zero means an empty string, so the two must be told apart
  // before the cast to size_t, which would turn -1 into a huge size.
  const ptrdiff_t length = ReadWideValue(Value.data());
  Value.resize(length < 0 ? 0 : static_cast<size_t>(length));
  return length >= 0;
}

// Room must have space for DataSize() / 2 + 1 units; both callers compute that same number.
// Returns the length in units without the terminator, or -1 for null.
ptrdiff_t TStringField::ReadWideValue(char16_t* Room) const {
  const size_t units = static_cast<size_t>(DataSize()) / 2 + 1;
  // The zeroed extra unit ends text that fills the slot. A DataSize() of 42 gives 22 units here,
  // and the scan below looks at the first 21 at most.
  std::fill_n(Room, units, u'\0');
  if (!GetData(Room)) return -1;
  size_t length = 0;
  while (length < units - 1 && Room[length]) ++length;
  // Fixed-length padding goes under the same two flags as in GetValue, so a column reads alike
  // through the ANSI and the wide road. Here only the length shrinks; the spaces stay in Room.
  if (FFixedChar && FTransliterate)
    while (length > 0 && Room[length - 1] == u' ') --length;
  return static_cast<ptrdiff_t>(length);
}

// The stored value is cut at Size characters.
void TStringField::SetWideValue(const std::u16string& Value) {
  // Zero-filled, so a short value is followed by zeros and not by remains of an earlier one.
  std::vector<char16_t> buffer(static_cast<size_t>(DataSize()) / 2, u'\0');
  // The smaller of two limits counts: the slot less one unit for the terminator, and Size. With a
  // Size of 20 and a DataSize() of 42, the buffer has 21 units and the limit is 20. The count is
  // in UTF-16 units, so a character written as a surrogate pair takes two.
  const size_t limit = std::min(buffer.size() - 1, static_cast<size_t>(Size()));
  std::copy_n(Value.data(), std::min(Value.size(), limit), buffer.data());
  SetData(buffer.data());
}

// Null reads as an empty string here. Use GetValue or GetAsVariant where the difference matters.
AnsiString TStringField::GetAsAnsiString() const {
  AnsiString value;
  return GetValue(value) ? value : AnsiString();
}

// On a wide slot the ANSI text is widened and takes the same road as wide text, so that the cut is
// made in UTF-16 units. On an ANSI slot the bytes are stored as given.
void TStringField::SetAsAnsiStringValue(const AnsiString& Value) {
  if (WideSlot()) {
    SetWideValue(AnsiToWide(Value));
    return;
  }
  // The stored value is cut at Size bytes.
  std::vector<char> buffer(static_cast<size_t>(DataSize()), '\0');
  // At most DataSize() - 1 bytes are copied, which leaves the last zero of the buffer as the
  // terminator GetValue stops at.
  std::memcpy(buffer.data(), Value.data(), std::min(Value.size(), buffer.size() - 1));
  SetData(buffer.data());
}

// A wide slot goes from UTF-16 to UTF-8 directly. A detour through AnsiString would lose the
// characters the ANSI code page does not have.
std::string TStringField::GetAsString() const {
  return WideSlot() ? Utf16ToUtf8(GetAsWideString()) : Utf8OfAnsi(GetAsAnsiString());
}
// The mirror of GetAsString: the slot's own encoding decides the conversion, and the cut to size
// is made after it, in the units of the slot.
void TStringField::SetAsStringValue(const std::string& Value) {
  if (WideSlot())
    SetWideValue(Utf8ToUtf16(Value));
  else
    SetAsAnsiStringValue(Utf8ToAnsi(Value));
}
std::u16string TStringField::GetAsWideString() const {
  if (!WideSlot()) return AnsiToWide(GetAsAnsiString());
  std::u16string value;
  return GetWideValue(value) ? value : std::u16string();
}
void TStringField::SetAsWideStringValue(const std::u16string& Value) {
  if (WideSlot())
    SetWideValue(Value);
  else
    SetAsAnsiStringValue(WideToAnsi(Value));
}

// Spaces around the number are allowed, since the text is trimmed before it is parsed. The trimmed
// text is also the one the error message shows.
int32_t TStringField::GetAsInteger() const {
  std::string text = Trim(GetAsString());
  int value;
  // value is set only by a successful parse, so the return below relies on DatabaseError raising
  // and not coming back. The other text conversions in these classes rely on it too.
  if (!TryStrToInt(text, value))
    DatabaseError(Format("'%s' is not a valid integer value for field '%s'", text, DisplayName()));
  return value;
}
void TStringField::SetAsIntegerValue(int32_t Value) { SetAsStringValue(IntToStr(Value)); }

int64_t TStringField::GetAsLargeInt() const {
  std::string text = Trim(GetAsString());
  int64_t value;
  if (!TryStrToInt64(text, value))
    DatabaseError(Format("'%s' is not a valid integer value for field '%s'", text, DisplayName()));
  return value;
}
void TStringField::SetAsLargeIntValue(int64_t Value) { SetAsStringValue(IntToStr(Value)); }

// The text goes to the parser as stored, without the Trim that the integer getters make first.
double TStringField::GetAsFloat() const {
  std::string text = GetAsString();
  double value;
  if (!TryStrToFloat(text, value))
    DatabaseError(
        Format("'%s' is not a valid floating point value for field '%s'", text, DisplayName()));
  return value;
}
void TStringField::SetAsFloatValue(double Value) { SetAsStringValue(FloatToStr(Value)); }

// True for a text that starts with T or Y, false for F or N (any case).
bool TStringField::GetAsBoolean() const {
  std::string text = GetAsString();
  // Only the first character counts, and nothing is trimmed: "yes" is true and "No" is false,
  // while " T" starts with a space and "1" with a digit, and both are refused. An empty text, and
  // with it a null field, reads as false.
  char first = text.empty() ? '\0' : static_cast<char>(std::toupper(text[0]));
  if (first == 'T' || first == 'Y') return true;
  if (first == 'F' || first == 'N' || first == '\0') return false;
  DatabaseError(Format("'%s' is not a valid boolean value for field '%s'", text, DisplayName()));
}
// Writes the one-letter forms that GetAsBoolean reads back, so they fit a field of any size from
// one character up.
void TStringField::SetAsBooleanValue(bool Value) { SetAsStringValue(Value ? "T" : "F"); }

TDateTime TStringField::GetAsDateTime() const { return StrToDateTime(GetAsString()); }
void TStringField::SetAsDateTimeValue(TDateTime Value) { SetAsStringValue(DateTimeToStr(Value)); }

// Unlike the plain getters this keeps null apart from an empty string. The variant holds UTF-16
// text for a wide slot and ANSI text otherwise, so no conversion is made beyond what the slot
// needs.
Variant TStringField::GetAsVariant() const {
  if (WideSlot()) {
    std::u16string wide;
    return GetWideValue(wide) ? Variant(std::move(wide)) : Variant::Null();
  }
  AnsiString value;
  return GetValue(value) ? Variant::FromAnsi(std::move(value)) : Variant::Null();
}

// The variant is asked for text in the slot's own encoding, so wide text bound for a wide slot
// does not pass through the ANSI code page. Numbers and dates are stored as the text the variant
// makes of them.
void TStringField::SetVarValue(const Variant& Value) {
  if (WideSlot())
    SetWideValue(Value.ToUnicodeString());
  else
    SetAsAnsiStringValue(Value.ToAnsiString());
}

// The display flag is not used: a string looks the same when shown and when edited.
void TStringField::GetText(std::string& Text, bool) const { Text = GetAsString(); }

// ---- TWideStringField --------------------------------------------------

TWideStringField::TWideStringField(TComponent* AOwner) : TStringField(AOwner) {
  // The base constructor has already set ftString and a size of 20; only the type is replaced, and
  // the size stays.
  FDataType = ftWideString;
}

// Does not ask WideSlot() as the base class does: this class takes its slot for UTF-16 in each of
// its getters and setters, and the ANSI and UTF-8 forms are converted from that.
std::u16string TWideStringField::GetAsWideString() const {
  std::u16string value;
  return GetWideValue(value) ? value : std::u16string();
}

void TWideStringField::SetAsWideStringValue(const std::u16string& Value) { SetWideValue(Value); }

std::string TWideStringField::GetAsString() const {
  // A slot of up to 128 units is read on the stack: no UTF-16 string between
  // the record and the text.
  char16_t room[128];
  // The count is the one ReadWideValue will fill, terminator included. A DataSize() of 254 needs
  // 128 units and just fits; 256 needs 129 and takes the road through a string. If either formula
  // changes, the other must follow, or the read runs over the stack buffer.
  if (static_cast<size_t>(DataSize()) / 2 + 1 > std::size(room))
    return Utf16ToUtf8(GetAsWideString());
  const ptrdiff_t length = ReadWideValue(room);
  // Null, reported as -1, and an empty value both become an empty string here.
  return length < 0 ? std::string()
                    : Utf16ToUtf8(std::u16string_view(room, static_cast<size_t>(length)));
}
void TWideStringField::SetAsStringValue(const std::string& Value) {
  SetAsWideStringValue(Utf8ToUtf16(Value));
}
AnsiString TWideStringField::GetAsAnsiString() const { return WideToAnsi(GetAsWideString()); }
void TWideStringField::SetAsAnsiStringValue(const AnsiString& Value) {
  SetAsWideStringValue(AnsiToWide(Value));
}

Variant TWideStringField::GetAsVariant() const {
  std::u16string value;
  return GetWideValue(value) ? Variant(value) : Variant::Null();
}

void TWideStringField::SetVarValue(const Variant& Value) {
  SetAsWideStringValue(Value.ToUnicodeString());
}

TGuidField::TGuidField(TComponent* AOwner) : TStringField(AOwner) {
  FDataType = ftGuid;
  SetSize(38);
}

// ---- Numbers -----------------------------------------------------------

TNumericField::TNumericField(TComponent* AOwner) : TField(AOwner) {}

TIntegerField::TIntegerField(TComponent* AOwner) : TNumericField(AOwner) { FDataType = ftInteger; }

// The narrower integer classes differ from TIntegerField only in the type they set. Their width,
// range, sign and variant type all follow from FDataType in the switches below, so a new integer
// type needs a case in each switch where the four-byte signed default does not suit it.
TSmallintField::TSmallintField(TComponent* AOwner) : TIntegerField(AOwner) {
  FDataType = ftSmallint;
}
TShortintField::TShortintField(TComponent* AOwner) : TIntegerField(AOwner) {
  FDataType = ftShortint;
}
TByteField::TByteField(TComponent* AOwner) : TIntegerField(AOwner) { FDataType = ftByte; }
TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner) { FDataType = ftWord; }
TLongWordField::TLongWordField(TComponent* AOwner) : TIntegerField(AOwner) {
  FDataType = ftLongWord;
}
TAutoIncField::TAutoIncField(TComponent* AOwner) : TIntegerField(AOwner) { FDataType = ftAutoInc; }

// The width of the value in the record. GetValue and StoreValue use buffers of four bytes, so no
// type handled here may be wider than that.
int TIntegerField::DataSize() const {
  switch (FDataType) {
    case ftShortint:
    case ftByte:
      return 1;
    case ftSmallint:
    case ftWord:
      return 2;
    // ftInteger, ftAutoInc and ftLongWord all take four bytes; the sign of the last is dealt with
    // in TypeRange and GetValue.
    default:
      return 4;
  }
}

// The bounds are 64 bits wide because ftLongWord runs up to 4294967295, which a signed 32-bit
// number cannot hold.
void TIntegerField::TypeRange(int64_t& Min, int64_t& Max) const {
  switch (FDataType) {
    case ftShortint:
      Min = INT8_MIN, Max = INT8_MAX;
      break;
    case ftByte:
      Min = 0, Max = UINT8_MAX;
      break;
    case ftSmallint:
      Min = INT16_MIN, Max = INT16_MAX;
      break;
    case ftWord:
      Min = 0, Max = UINT16_MAX;
      break;
    case ftLongWord:
      Min = 0, Max = UINT32_MAX;
      break;
    default:
      Min = INT32_MIN, Max = INT32_MAX;
      break;
  }
}

// Widens the stored bytes to 64 bits with the sign of the type: the byte 0xFF is -1 for ftShortint
// and 255 for ftByte. On null it returns false and leaves Value alone, which the getters that
// start from 0 depend on.
bool TIntegerField::GetValue(int64_t& Value) const {
  uint8_t buffer[4] = {};
  if (!GetData(buffer)) return false;
  switch (FDataType) {
    case ftShortint:
      Value = static_cast<int8_t>(buffer[0]);
      break;
    case ftByte:
      Value = buffer[0];
      break;
    case ftSmallint: {
      int16_t v;
      // Copied with memcpy because the byte buffer need not be aligned for a wider integer, nor
      // may it be read through a pointer of another type.
      std::memcpy(&v, buffer, 2);
      Value = v;
      break;
    }
    case ftWord: {
      uint16_t v;
      std::memcpy(&v, buffer, 2);
      Value = v;
      break;
    }
    // Read as unsigned before it is widened, so that four bytes of 0xFF give 4294967295 and not
    // -1.
    case ftLongWord: {
      uint32_t v;
      std::memcpy(&v, buffer, 4);
      Value = v;
      break;
    }
    default: {
      int32_t v;
      std::memcpy(&v, buffer, 4);
      Value = v;
      break;
    }
  }
  return true;
}

// Checks the value against MinValue/MaxValue (when either is set) and the
// type's range, then stores it in the native width.
void TIntegerField::StoreValue(int64_t Value) {
  int64_t min, max;
  TypeRange(min, max);
  // Two zeros stand for no limits at all. Once either differs from zero both count, so a minimum
  // of -5 with a maximum of 0 admits -5 to 0.
  if (FMinValue != 0 || FMaxValue != 0) {
    // The field's limits can narrow the type's range but not widen it: a ftByte field with a
    // maximum of 300 still stops at 255, and that is the bound the error names.
    min = std::max(min, FMinValue);
    max = std::min(max, FMaxValue);
  }
  // This must come before the casts below, which keep only the low bits: 300 put into one byte
  // would be stored as 44.
  if (Value < min || Value > max) RangeError(IntToStr(Value), IntToStr(min), IntToStr(max));
  uint8_t buffer[4] = {};
  // Unsigned casts serve the signed types as well, as the bits are the same: -1 in two bytes is
  // 0xFFFF, which GetValue reads back as -1 for ftSmallint.
  switch (DataSize()) {
    case 1:
      buffer[0] = static_cast<uint8_t>(Value);
      break;
    case 2: {
      auto v = static_cast<uint16_t>(Value);
      std::memcpy(buffer, &v, 2);
      break;
    }
    default: {
      auto v = static_cast<uint32_t>(Value);
      std::memcpy(buffer, &v, 4);
      break;
    }
  }
  SetData(buffer);
}

// On null GetValue does not touch value, so the 0 set beforehand is the result. The getter
// therefore cannot tell null from a stored 0.
int32_t TIntegerField::GetAsInteger() const {
  int64_t value = 0;
  GetValue(value);
  return static_cast<int32_t>(value);
}
void TIntegerField::SetAsIntegerValue(int32_t Value) { StoreValue(Value); }
int64_t TIntegerField::GetAsLargeInt() const {
  int64_t value = 0;
  GetValue(value);
  return value;
}
void TIntegerField::SetAsLargeIntValue(int64_t Value) { StoreValue(Value); }
uint32_t TIntegerField::GetAsLongWord() const { return static_cast<uint32_t>(GetAsLargeInt()); }
void TIntegerField::SetAsLongWordValue(uint32_t Value) { StoreValue(Value); }
double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }
// The number is rounded first and checked afterwards, so the range applies to the whole number
// that will be stored.
void TIntegerField::SetAsFloatValue(double Value) { StoreValue(Round(Value)); }
bool TIntegerField::GetAsBoolean() const { return GetAsLargeInt() != 0; }
void TIntegerField::SetAsBooleanValue(bool Value) { StoreValue(Value ? 1 : 0); }

// Null gives an empty text and not "0", and SetAsStringValue turns an empty text back into null.
std::string TIntegerField::GetAsString() const {
  int64_t value;
  return GetValue(value) ? IntToStr(value) : std::string();
}

void TIntegerField::SetAsStringValue(const std::string& Value) {
  std::string text = Trim(Value);
  // Text that is empty or all spaces means null, not zero and not an error.
  if (text.empty()) {
    Clear();
    return;
  }
  int64_t value;
  // The trimmed text is parsed as 64 bits, so a number too large for the field but within 64 bits
  // is refused by StoreValue, with the bounds in the message, and not here as bad text. The
  // message below shows the text as the caller gave it.
  if (!TryStrToInt64(text, value))
    DatabaseError(Format("'%s' is not a valid integer value for field '%s'", Value, DisplayName()));
  StoreValue(value);
}

// The variant gets the width and sign of the field's type, so code that looks at VType() sees a
// byte field as a byte and not as a general integer. Null stays null.
Variant TIntegerField::GetAsVariant() const {
  int64_t value;
  if (!GetValue(value)) return Variant::Null();
  switch (FDataType) {
    case ftShortint:
      return Variant(static_cast<int8_t>(value));
    case ftByte:
      return Variant(static_cast<uint8_t>(value));
    case ftSmallint:
      return Variant(static_cast<int16_t>(value));
    case ftWord:
      return Variant(static_cast<uint16_t>(value));
    case ftLongWord:
      return Variant(static_cast<uint32_t>(value));
    default:
      return Variant(static_cast<int32_t>(value));
  }
}

// A string takes the text road, so blank text clears the field and bad text gives the error that
// names the field. Other variants are converted to 64 bits and range-checked in StoreValue.
void TIntegerField::SetVarValue(const Variant& Value) {
  if (Value.IsStr())
    SetAsStringValue(Value.ToAnsiString());
  else
    StoreValue(Value.ToInt64());
}

void TIntegerField::GetText(std::string& Text, bool DisplayText) const {
  int64_t value;
  if (!GetValue(value)) {
    Text.clear();
    return;
  }
  // The edit format is used only for editing and only when it is set. Otherwise the display format
  // serves both purposes, so a field with nothing but a display format is also edited in that
  // form.
  const std::string& format = DisplayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
  // With no format the digits come straight from the integer; only a formatted text goes through
  // floating point.
  Text = format.empty() ? IntToStr(value) : FormatFloat(format, static_cast<long double>(value));
}

// ---- TLargeintField ----------------------------------------------------

TLargeintField::TLargeintField(TComponent* AOwner) : TNumericField(AOwner) {
  FDataType = ftLargeint;
}

// The value is read without a buffer in between, as its working form and its stored form are the
// same 64-bit integer. On null it returns false.
bool TLargeintField::GetValue(int64_t& Value) const { return GetData(&Value); }

void TLargeintField::SetAsLargeIntValue(int64_t Value) {
  // No type range is checked, since each 64-bit value fits the field. The limits follow the same
  // rule as in TIntegerField: two zeros mean none, otherwise both bounds apply and both are
  // themselves allowed.
  if ((FMinValue != 0 || FMaxValue != 0) && (Value < FMinValue || Value > FMaxValue))
    RangeError(IntToStr(Value), IntToStr(FMinValue), IntToStr(FMaxValue));
  SetData(&Value);
}

int64_t TLargeintField::GetAsLargeInt() const {
  int64_t value = 0;
  GetValue(value);
  return value;
}
int32_t TLargeintField::GetAsInteger() const { return static_cast<int32_t>(GetAsLargeInt()); }
void TLargeintField::SetAsIntegerValue(int32_t Value) { SetAsLargeIntValue(Value); }
double TLargeintField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }
// Rounds to a whole number before the limits are checked.
void TLargeintField::SetAsFloatValue(double Value) { SetAsLargeIntValue(Round(Value)); }

std::string TLargeintField::GetAsString() const {
  int64_t value;
  return GetValue(value) ? IntToStr(value) : std::string();
}

void TLargeintField::SetAsStringValue(const std::string& Value) {
  std::string text = Trim(Value);
  // Blank text clears the field to null, as in TIntegerField.
  if (text.empty()) {
    Clear();
    return;
  }
  int64_t value;
  if (!TryStrToInt64(text, value))
    DatabaseError(Format("'%s' is not a valid integer value for field '%s'", Value, DisplayName()));
  SetAsLargeIntValue(value);
}

// The result is a 64-bit variant, so no digits are lost on the way out.
Variant TLargeintField::GetAsVariant() const {
  int64_t value;
  return GetValue(value) ? Variant(value) : Variant::Null();
}

void TLargeintField::SetVarValue(const Variant& Value) {
  if (Value.IsStr())
    SetAsStringValue(Value.ToAnsiString());
  else
    SetAsLargeIntValue(Value.ToInt64());
}

void TLargeintField::GetText(std::string& Text, bool DisplayText) const {
  int64_t value;
  if (!GetValue(value)) {
    Text.clear();
    return;
  }
  const std::string& format = DisplayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
  Text = format.empty() ? IntToStr(value) : FormatFloat(format, static_cast<long double>(value));
}

// ---- TFloatField -------------------------------------------------------

TFloatField::TFloatField(TComponent* AOwner) : TNumericField(AOwner) { FDataType = ftFloat; }

// Only the type and the currency flag differ from TFloatField. ftCurrency falls into the default
// cases of DataSize, GetValue and StoreValue, so the value is stored as an eight-byte double and
// not as a scaled decimal. The flag matters in GetText.
TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner) {
  FDataType = ftCurrency;
  SetCurrency(true);
}
TSingleField::TSingleField(TComponent* AOwner) : TFloatField(AOwner) {
  FDataType = ftSingle;
  // A float carries about seven significant decimal digits. More of them in the text would show
  // the noise of the binary form: 0.1 stored as a float is 0.100000001 to nine digits.
  SetPrecision(7);
}
TExtendedField::TExtendedField(TComponent* AOwner) : TFloatField(AOwner) {
  FDataType = ftExtended;
  // The highest precision SetPrecision lets through.
  SetPrecision(18);
}

int TFloatField::DataSize() const {
  switch (FDataType) {
    case ftSingle:
      return 4;
    case ftExtended:
      // Ten bytes are the bare 80-bit value. sizeof(long double) would count the padding as well
      // and must not be used here.
      return 10;
    default:
      return 8;
  }
}

// Out-of-range requests are pulled in without an error: 1 becomes 2 and 30 becomes 18.
void TFloatField::SetPrecision(int Value) { FPrecision = std::clamp(Value, 2, 18); }

bool TFloatField::GetValue(long double& Value) const {
  // Sixteen bytes leave room beyond the widest stored form, which is ten.
  uint8_t buffer[16] = {};
  if (!GetData(buffer)) return false;
  switch (FDataType) {
    case ftSingle: {
      float v;
      std::memcpy(&v, buffer, 4);
      Value = v;
      break;
    }
    case ftExtended: {
      // Starts from 0 because only ten of its bytes are filled below; the rest is padding. The
      // copy needs a long double whose first ten bytes are the 80-bit x87 value.
      long double v = 0;
      std::memcpy(&v, buffer, 10);
      Value = v;
      break;
    }
    default: {
      double v;
      std::memcpy(&v, buffer, 8);
      Value = v;
      break;
    }
  }
  return true;
}

void TFloatField::StoreValue(long double Value) {
  // The comparison is made on the long double before it is narrowed, so the limits apply to the
  // number given and not to what a float or double makes of it. Two zeros again mean no limits.
  if ((FMinValue != 0 || FMaxValue != 0) && (Value < FMinValue || Value > FMaxValue))
    RangeError(FloatToStr(Value), FloatToStr(FMinValue), FloatToStr(FMaxValue));
  uint8_t buffer[16] = {};
  switch (FDataType) {
    case ftSingle: {
      auto v = static_cast<float>(Value);
      std::memcpy(buffer, &v, 4);
      break;
    }
    case ftExtended:
      // Writes the same ten bytes that GetValue reads; the padding of the long double stays out of
      // the record.
      std::memcpy(buffer, &Value, 10);
      break;
    default: {
      auto v = static_cast<double>(Value);
      std::memcpy(buffer, &v, 8);
      break;
    }
  }
  SetData(buffer);
}

// The common source of the numeric getters below. Null leaves the 0 in place, so they all read
// null as zero.
long double TFloatField::GetAsExtended() const {
  long double value = 0;
  GetValue(value);
  return value;
}
void TFloatField::SetAsExtendedValue(long double Value) { StoreValue(Value); }
double TFloatField::GetAsFloat() const { return static_cast<double>(GetAsExtended()); }
void TFloatField::SetAsFloatValue(double Value) { StoreValue(Value); }
float TFloatField::GetAsSingle() const { return static_cast<float>(GetAsExtended()); }
void TFloatField::SetAsSingleValue(float Value) { StoreValue(Value); }
// Rounds to a whole number where a plain cast would cut the fraction off: 2.7 reads as 3 and not
// as 2.
int32_t TFloatField::GetAsInteger() const { return static_cast<int32_t>(Round(GetAsExtended())); }
void TFloatField::SetAsIntegerValue(int32_t Value) { StoreValue(Value); }
int64_t TFloatField::GetAsLargeInt() const { return Round(GetAsExtended()); }
void TFloatField::SetAsLargeIntValue(int64_t Value) { StoreValue(static_cast<long double>(Value)); }
Currency TFloatField::GetAsCurrency() const { return FloatToCurr(GetAsExtended()); }
void TFloatField::SetAsCurrencyValue(Currency Value) { StoreValue(CurrToFloat(Value)); }

std::string TFloatField::GetAsString() const {
  long double value;
  return GetValue(value) ? FloatToStr(value) : std::string();
}

void TFloatField::SetAsStringValue(const std::string& Value) {
  // Trim serves only to detect blank text, which means null. The parser is given the text
  // untrimmed.
  if (Trim(Value).empty()) {
    Clear();
    return;
  }
  long double value;
  if (!TryStrToFloat(Value, value))
    DatabaseError(
        Format("'%s' is not a valid floating point value for field '%s'", Value, DisplayName()));
  StoreValue(value);
}

Variant TFloatField::GetAsVariant() const {
  long double value;
  if (!GetValue(value)) return Variant::Null();
  // A ftSingle value stays a single, so a receiver can tell it from a double and need not take its
  // binary noise for real digits. The other types, ftExtended among them, leave as a double.
  if (FDataType == ftSingle) return Variant(static_cast<float>(value));
  return Variant(static_cast<double>(value));
}

void TFloatField::SetVarValue(const Variant& Value) {
  if (Value.IsStr())
    SetAsStringValue(Value.ToAnsiString());
  else
    StoreValue(Value.ToExtended());
}

void TFloatField::GetText(std::string& Text, bool DisplayText) const {
  long double value;
  if (!GetValue(value)) {
    Text.clear();
    return;
  }
  const std::string& format = DisplayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
  // A format goes before the currency flag. Without one, a currency field shows two fixed decimals
  // on display only, while its editing text is in general form, so that editing does not cut an
  // amount with more places down to two.
  if (!format.empty())
    Text = FormatFloat(format, value);
  else if (FCurrency && DisplayText)
    Text = FloatToStrF(value, TFloatFormat::ffFixed, FPrecision, 2);
  else
    Text = FloatToStrF(value, TFloatFormat::ffGeneral, FPrecision, 0);
}

// ---- TBCDField ---------------------------------------------------------

TBCDField::TBCDField(TComponent* AOwner) : TNumericField(AOwner) {
  FDataType = ftBCD;
  SetSize(4);
}

// The false asks the dataset for the raw 64-bit currency; without it, as in GetAsBCD, the dataset
// fills a TBcd. The flag and the buffer type must be changed together, or the dataset writes a
// value of another size into the buffer.
bool TBCDField::GetValue(Currency& Value) const {
  int64_t raw;
  if (!GetData(&raw, false)) return false;
  Value = Currency::FromRaw(raw);
  return true;
}

void TBCDField::SetAsCurrencyValue(Currency Value) {
  // A default Currency is zero, so this is the same rule as for the other numbers: two zeros mean
  // no limits, otherwise both bounds apply.
  if ((FMinValue != Currency() || FMaxValue != Currency()) &&
      (Value < FMinValue || Value > FMaxValue))
    RangeError(CurrToStr(Value), CurrToStr(FMinValue), CurrToStr(FMaxValue));
  int64_t raw = Value.Raw();
  SetData(&raw, false);
}

Currency TBCDField::GetAsCurrency() const {
  Currency value;
  GetValue(value);
  return value;
}
// Reads the dataset's own decimal form and does not go through GetValue. Null gives a default
// TBcd.
TBcd TBCDField::GetAsBCD() const {
  TBcd value;
  if (!GetData(&value)) return TBcd();
  return value;
}
// The field works in currency, so a decimal outside the currency range is refused here with its
// own digits in the message. Inside the range it goes on to the limit check in SetAsCurrencyValue.
void TBCDField::SetAsBCDValue(const TBcd& Value) {
  Currency value;
  if (!BcdToCurr(Value, value))
    DatabaseError(Format("'%s' is not a valid floating point value for field '%s'", BcdToStr(Value),
                         DisplayName()));
  SetAsCurrencyValue(value);
}
double TBCDField::GetAsFloat() const { return static_cast<double>(CurrToFloat(GetAsCurrency())); }
// The shortest digits that read back as the double, rounded half to even to
// four places: 12345678901234.56 is that number, where its double times
// 10000 was 12345678901234.5605. What those digits cannot give (beyond the
// currency range, not a finite number, too small for a decimal) takes the
// float road, which rounds to 0 or refuses.
void TBCDField::SetAsFloatValue(double Value) {
  TBcd digits;
  Currency value;
  // The order matters: digits is filled only when the first conversion succeeds, and the && keeps
  // BcdToCurr from looking at it otherwise.
  if (TryDoubleToBcd(Value, digits) && BcdToCurr(digits, value))
    SetAsCurrencyValue(value);
  else
    SetAsCurrencyValue(FloatToCurr(Value));
}
int32_t TBCDField::GetAsInteger() const { return static_cast<int32_t>(GetAsLargeInt()); }
void TBCDField::SetAsIntegerValue(int32_t Value) { SetAsCurrencyValue(Currency::FromInt64(Value)); }
int64_t TBCDField::GetAsLargeInt() const { return Round(CurrToFloat(GetAsCurrency())); }
void TBCDField::SetAsLargeIntValue(int64_t Value) {
  SetAsCurrencyValue(Currency::FromInt64(Value));
}

std::string TBCDField::GetAsString() const {
  Currency value;
  return GetValue(value) ? CurrToStr(value) : std::string();
}

void TBCDField::SetAsStringValue(const std::string& Value) {
  if (Trim(Value).empty()) {
    // Blank text means null, as in the other numeric fields.
    Clear();
    return;
  }
  Currency value;
  if (!TryStrToCurr(Value, value))
    DatabaseError(
        Format("'%s' is not a valid floating point value for field '%s'", Value, DisplayName()));
  SetAsCurrencyValue(value);
}

Variant TBCDField::GetAsVariant() const {
  Currency value;
  return GetValue(value) ? Variant(value) : Variant::Null();
}

// A double takes SetAsFloatValue and so is rounded from its shortest decimal digits. Text is
// parsed with the field named in any error, and the remaining types are converted by the variant
// itself.
void TBCDField::SetVarValue(const Variant& Value) {
  if (Value.IsStr())
    SetAsStringValue(Value.ToAnsiString());
  else if (Value.VType() == varDouble)
    SetAsFloatValue(Value.ToDouble());
  else
    SetAsCurrencyValue(Value.ToCurrency());
}

void TBCDField::GetText(std::string& Text, bool DisplayText) const {
  Currency value;
  if (!GetValue(value)) {
    Text.clear();
    return;
  }
  const std::string& format = DisplayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
  // Without a format the text comes from the exact currency value; a format needs a floating-point
  // number, so the value is converted first.
  Text = format.empty() ? CurrToStr(value) : FormatFloat(format, CurrToFloat(value));
}

// ---- TFMTBCDField ------------------------------------------------------

namespace {

// A binary number (a double or a single) keeps the shortest digits that read
// back as it, every one of them (with 15 digits 1234567890123456 was stored
// as ...460). Its digits before the point are checked against the field's
// here, where the program gives it: the value is named, not rounded, and no
// later write is left to refuse it. Its places are not cut to the field's: a
// table's number field may hold more places than it declares.
void SetBinaryNumber(TFMTBCDField& field, const TBcd& value) {
  // The digits allowed before the point are the precision less the places. A Precision of 10 with
  // a Size of 2 leaves room for 8: 123456789 is refused, while 12345678.125 passes and keeps all
  // three of its places. More places than precision count as no room, not as a negative number.
  const int room = std::max(field.Precision() - field.Size(), 0);
  // A Precision of 0 means none is declared, and the check is then left out.
  if (field.Precision() > 0 && BcdPrecision(value) > room)
    DatabaseError(Format("Value %s of field '%s' has more than %d digits before the decimal point",
                         BcdToStr(value), field.DisplayName(), room));
  field.SetAsBCD(value);
}

}  // namespace

TFMTBCDField::TFMTBCDField(TComponent* AOwner) : TNumericField(AOwner) {
  FDataType = ftFMTBcd;
  SetSize(8);
}

// Null reads as a default TBcd. GetAsString, GetAsVariant and GetText call GetData themselves
// because they must tell null apart.
TBcd TFMTBCDField::GetAsBCD() const {
  TBcd value;
  return GetData(&value) ? value : TBcd();
}

void TFMTBCDField::SetAsBCDValue(const TBcd& Value) {
  // The limits are kept as text and parsed at each write. An empty text means no limit, so unlike
  // in the other numeric fields each bound stands alone and zero can be a real limit. The error
  // names both texts, one of which may be empty.
  if (!FMinValue.empty() && BcdCompare(Value, StrToBcd(FMinValue)) < 0)
    RangeError(BcdToStr(Value), FMinValue, FMaxValue);
  if (!FMaxValue.empty() && BcdCompare(Value, StrToBcd(FMaxValue)) > 0)
    RangeError(BcdToStr(Value), FMinValue, FMaxValue);
  SetData(&Value);
}

std::string TFMTBCDField::GetAsString() const {
  TBcd value;
  return GetData(&value) ? BcdToStr(value) : std::string();
}

void TFMTBCDField::SetAsStringValue(const std::string& Value) {
  if (Trim(Value).empty()) {
    Clear();
    return;
  }
  TBcd value;
  if (!TryStrToBcd(Value, value))
    DatabaseError(
        Format("'%s' is not a valid floating point value for field '%s'", Value, DisplayName()));
  SetAsBCDValue(value);
}

double TFMTBCDField::GetAsFloat() const { return BcdToDouble(GetAsBCD()); }
// The floating-point setters go through SetBinaryNumber for its check of the digits before the
// point. Integers, currency and text go straight to SetAsBCDValue, where only the limits are
// checked.
void TFMTBCDField::SetAsFloatValue(double Value) { SetBinaryNumber(*this, DoubleToBcd(Value)); }
int32_t TFMTBCDField::GetAsInteger() const { return static_cast<int32_t>(GetAsLargeInt()); }
void TFMTBCDField::SetAsIntegerValue(int32_t Value) { SetAsBCDValue(Int64ToBcd(Value)); }
int64_t TFMTBCDField::GetAsLargeInt() const { return BcdToInt64(GetAsBCD(), true); }
void TFMTBCDField::SetAsLargeIntValue(int64_t Value) { SetAsBCDValue(Int64ToBcd(Value)); }
// A value beyond the currency range is refused, not read as 0.
Currency TFMTBCDField::GetAsCurrency() const {
  Currency value;
  // Kept in a variable because the message below needs the number that did not fit.
  const TBcd bcd = GetAsBCD();
  if (!BcdToCurr(bcd, value))
    DatabaseError(Format("Value %s of field '%s' is out of the range of a currency value",
                         BcdToStr(bcd), DisplayName()));
  return value;
}
void TFMTBCDField::SetAsCurrencyValue(Currency Value) {
  TBcd bcd;
  CurrToBcd(Value, bcd);
  SetAsBCDValue(bcd);
}

Variant TFMTBCDField::GetAsVariant() const {
  TBcd value;
  return GetData(&value) ? Variant(value) : Variant::Null();
}

// Doubles and singles are binary numbers and take the same road as SetAsFloatValue. The other
// numeric types go to the limit check directly, and a blank string clears the field.
void TFMTBCDField::SetVarValue(const Variant& Value) {
  if (Value.IsStr())
    SetAsStringValue(Value.ToAnsiString());
  else if (Value.VType() == varDouble || Value.VType() == varSingle)
    SetBinaryNumber(*this, Value.ToBcd());
  else
    SetAsBCDValue(Value.ToBcd());
}

void TFMTBCDField::GetText(std::string& Text, bool DisplayText) const {
  TBcd value;
  if (!GetData(&value)) {
    Text.clear();
    return;
  }
  const std::string& format = DisplayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
  // Without a format all the decimal digits are shown. A format goes through a double, which
  // carries about 15 to 17 significant digits.
  Text = format.empty() ? BcdToStr(value) : FormatFloat(format, BcdToDouble(value));
}

// ---- TBooleanField -----------------------------------------------------

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) { FDataType = ftBoolean; }

void TBooleanField::SetDisplayValues(const std::string& Value) {
  // The position is npos when there is no semicolon, and substr(0, npos) below then takes the
  // whole text.
  size_t semicolon = Value.find(';');
  // An empty setting brings back the default words; it does not mean empty texts.
  if (Value.empty()) {
    FTrueText = "True";
    FFalseText = "False";
  } else {
    // "Yes;No" gives Yes and No, and "X" gives X for true and an empty text for false. Only the
    // first semicolon divides, so "A;B;C" gives A and B;C.
    FTrueText = Value.substr(0, semicolon);
    FFalseText = semicolon == std::string::npos ? std::string() : Value.substr(semicolon + 1);
  }
  FDisplayValues = Value;
}

// The value is two bytes wide, and any number but zero counts as true. Null reads as false;
// GetAsVariant tells the two apart.
bool TBooleanField::GetAsBoolean() const {
  uint16_t value = 0;
  return GetData(&value) && value != 0;
}

// Writes exactly 1 for true, whatever other non-zero numbers the getter would accept.
void TBooleanField::SetAsBooleanValue(bool Value) {
  uint16_t value = Value ? 1 : 0;
  SetData(&value);
}

int32_t TBooleanField::GetAsInteger() const { return GetAsBoolean() ? 1 : 0; }
void TBooleanField::SetAsIntegerValue(int32_t Value) { SetAsBooleanValue(Value != 0); }

// The text is the display word set in SetDisplayValues, not a fixed True or False, so it changes
// with that setting. Null gives an empty text.
std::string TBooleanField::GetAsString() const {
  uint16_t value;
  if (!GetData(&value)) return std::string();
  return value ? FTrueText : FFalseText;
}

// The display texts or their first letters, without regard to case.
void TBooleanField::SetAsStringValue(const std::string& Value) {
  std::string text = Trim(Value);
  if (text.empty()) {
    Clear();
    return;
  }
  // The text may be the whole word or any beginning of it: "y" and "ye" both match "Yes", and
  // "yesterday" does not. An empty word matches nothing, so a field with no false text cannot be
  // set to false by text.
  auto matches = [&](const std::string& word) {
    return !word.empty() && (SameText(text, word) || SameText(text, word.substr(0, text.size())));
  };
  // False is tried first, which decides a beginning shared by both words: with "On;Off" the text
  // "o" stores false, and "on" is needed for true.
  if (matches(FFalseText))
    SetAsBooleanValue(false);
  else if (matches(FTrueText))
    SetAsBooleanValue(true);
  else
    DatabaseError(Format("'%s' is not a valid boolean value for field '%s'", Value, DisplayName()));
}

Variant TBooleanField::GetAsVariant() const {
  uint16_t value;
  return GetData(&value) ? Variant(value != 0) : Variant::Null();
}

void TBooleanField::SetVarValue(const Variant& Value) {
  if (Value.IsStr())
    SetAsStringValue(Value.ToAnsiString());
  else
    SetAsBooleanValue(Value.ToBoolean());
}

void TBooleanField::GetText(std::string& Text, bool) const { Text = GetAsString(); }

// ---- Dates and times ---------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* AOwner) : TField(AOwner) { FDataType = ftDateTime; }
TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner) { FDataType = ftDate; }
TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner) { FDataType = ftTime; }

// This is the width in the record. It is not the width of the buffers below: with false as the
// last argument GetData and SetData exchange a whole TDateTime, for ftDate and ftTime as well.
int TDateTimeField::DataSize() const { return FDataType == ftDateTime ? 8 : 4; }

bool TDateTimeField::GetValue(TDateTime& Value) const { return GetData(&Value, false); }

// Null reads as 0, which is also a valid date and time, so callers that care must ask for null
// themselves.
TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime value = 0;
  GetValue(value);
  return value;
}

void TDateTimeField::SetAsDateTimeValue(TDateTime Value) { SetData(&Value, false); }
double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }
void TDateTimeField::SetAsFloatValue(double Value) { SetAsDateTimeValue(Value); }
// Null gives a default time stamp and not the conversion of date 0.
TSQLTimeStamp TDateTimeField::GetAsSQLTimeStamp() const {
  TDateTime value;
  return GetValue(value) ? DateTimeToSQLTimeStamp(value) : TSQLTimeStamp();
}
void TDateTimeField::SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) {
  SetAsDateTimeValue(SQLTimeStampToDateTime(Value));
}

// Uses the editing form, so the display format does not get into the text. SetAsStringValue parses
// without knowing that format.
std::string TDateTimeField::GetAsString() const {
  std::string text;
  GetText(text, false);
  return text;
}

void TDateTimeField::SetAsStringValue(const std::string& Value) {
  if (Trim(Value).empty()) {
    Clear();
    return;
  }
  // The type picks the parser, so a date field takes a date, a time field a time, and the rest
  // both together. GetText chooses its default form by the same three cases; the two switches must
  // stay in step for a text to be read back.
  switch (FDataType) {
    case ftDate:
      SetAsDateTimeValue(StrToDate(Value));
      break;
    case ftTime:
      SetAsDateTimeValue(StrToTime(Value));
      break;
    default:
      SetAsDateTimeValue(StrToDateTime(Value));
      break;
  }
}

Variant TDateTimeField::GetAsVariant() const {
  TDateTime value;
  return GetValue(value) ? Variant::FromDateTime(value) : Variant::Null();
}

void TDateTimeField::SetVarValue(const Variant& Value) {
  if (Value.IsStr())
    SetAsStringValue(Value.ToAnsiString());
  else
    SetAsDateTimeValue(Value.ToDateTime());
}

void TDateTimeField::GetText(std::string& Text, bool DisplayText) const {
  TDateTime value;
  if (!GetValue(value)) {
    Text.clear();
    return;
  }
  // The format applies to display only. Dates have no separate edit format here, so editing uses
  // the default form of the type.
  if (DisplayText && !DisplayFormat().empty()) {
    Text = FormatDateTime(DisplayFormat(), value);
    return;
  }
  switch (FDataType) {
    case ftDate:
      Text = DateToStr(value);
      break;
    case ftTime:
      Text = TimeToStr(value);
      break;
    default:
      Text = DateTimeToStr(value);
      break;
  }
}

// ---- TSQLTimeStampField ------------------------------------------------

TSQLTimeStampField::TSQLTimeStampField(TComponent* AOwner) : TField(AOwner) {
  FDataType = ftTimeStamp;
}

bool TSQLTimeStampField::GetValue(TSQLTimeStamp& Value) const { return GetData(&Value); }

// A null field gives a default time stamp. The variant and text getters ask GetValue themselves to
// keep null apart.
TSQLTimeStamp TSQLTimeStampField::GetAsSQLTimeStamp() const {
  TSQLTimeStamp value;
  return GetValue(value) ? value : TSQLTimeStamp();
}
void TSQLTimeStampField::SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) { SetData(&Value); }

TDateTime TSQLTimeStampField::GetAsDateTime() const {
  TSQLTimeStamp value;
  return GetValue(value) ? SQLTimeStampToDateTime(value) : 0;
}
void TSQLTimeStampField::SetAsDateTimeValue(TDateTime Value) {
  SetAsSQLTimeStampValue(DateTimeToSQLTimeStamp(Value));
}

std::string TSQLTimeStampField::GetAsString() const {
  std::string text;
  GetText(text, false);
  return text;
}

void TSQLTimeStampField::SetAsStringValue(const std::string& Value) {
  // Blank text means null, as it does in the date fields.
  if (Trim(Value).empty())
    Clear();
  else
    SetAsSQLTimeStampValue(StrToSQLTimeStamp(Value));
}

Variant TSQLTimeStampField::GetAsVariant() const {
  TSQLTimeStamp value;
  return GetValue(value) ? Variant(value) : Variant::Null();
}

void TSQLTimeStampField::SetVarValue(const Variant& Value) {
  if (Value.IsStr())
    SetAsStringValue(Value.ToAnsiString());
  else
    SetAsSQLTimeStampValue(Value.ToSQLTimeStamp());
}

void TSQLTimeStampField::GetText(std::string& Text, bool DisplayText) const {
  TSQLTimeStamp value;
  if (!GetValue(value)) {
    Text.clear();
    return;
  }
  // For editing an empty format is passed, so the text does not depend on the field's display
  // format.
  Text = SQLTimeStampToStr(DisplayText ? DisplayFormat() : std::string(), value);
}

// ---- Bytes -------------------------------------------------------------

TBinaryField::TBinaryField(TComponent* AOwner) : TField(AOwner) {}

// The bytes are taken as ANSI text and converted to UTF-8; SetAsStringValue goes the opposite way.
std::string TBinaryField::GetAsString() const {
  TBytes bytes = GetAsBytes();
  return AnsiToUtf8(AnsiString(bytes.begin(), bytes.end()));
}
void TBinaryField::SetAsStringValue(const std::string& Value) {
  AnsiString bytes = Utf8ToAnsi(Value);
  SetAsBytesValue(TBytes(bytes.begin(), bytes.end()));
}

Variant TBinaryField::GetAsVariant() const {
  // Null must be asked for first, because the bytes of a null field come back as an empty array
  // and would look like an empty value.
  if (IsNull()) return Variant::Null();
  TBytes bytes = GetAsBytes();
  return VarByteArrayOf(bytes.data(), bytes.size());
}

void TBinaryField::SetVarValue(const Variant& Value) {
  // A byte array is copied byte for byte. Anything else is turned into text, whose ANSI bytes are
  // stored.
  if (Value.VType() == (varArray | varByte)) {
    const auto* data = static_cast<const uint8_t*>(Value.Data());
    SetAsBytesValue(TBytes(data, data + Value.ElementCount()));
  } else {
    SetAsStringValue(Value.ToAnsiString());
  }
}

// Shows the type name in brackets in place of the content, and nothing at all for null.
void TBinaryField::GetText(std::string& Text, bool) const {
  Text = IsNull() ? std::string() : "(" + FieldTypeName(FDataType) + ")";
}

TBytesField::TBytesField(TComponent* AOwner) : TBinaryField(AOwner) {
  FDataType = ftBytes;
  SetSize(16);
}

// A value that is not null has exactly DataSize() bytes, padding included; the length first
// written is not kept.
TBytes TBytesField::GetAsBytes() const {
  TBytes bytes(static_cast<size_t>(DataSize()));
  if (!GetData(bytes.data())) return {};
  return bytes;
}

void TBytesField::SetAsBytesValue(const TBytes& Value) {
  // A short value is filled up with zeros and a long one is cut. In a slot of 16 bytes, 4 bytes
  // are stored with 12 zeros after them and read back as 16.
  TBytes bytes(static_cast<size_t>(DataSize()), 0);
  std::copy_n(Value.begin(), std::min(Value.size(), bytes.size()), bytes.begin());
  SetData(bytes.data());
}

TVarBytesField::TVarBytesField(TComponent* AOwner) : TBytesField(AOwner) { FDataType = ftVarBytes; }

// The slot starts with a two-byte length in the machine's byte order, followed by the data; only
// that many bytes are returned. DataSize() must therefore be at least 2.
TBytes TVarBytesField::GetAsBytes() const {
  TBytes buffer(static_cast<size_t>(DataSize()));
  if (!GetData(buffer.data())) return {};
  uint16_t length;
  std::memcpy(&length, buffer.data(), 2);
  // The stored length is held to the room behind the prefix: in a slot of 18 bytes a length of 500
  // becomes 16, so the copy below stays inside the buffer.
  length = static_cast<uint16_t>(std::min<size_t>(length, buffer.size() - 2));
  return TBytes(buffer.begin() + 2, buffer.begin() + 2 + length);
}

void TVarBytesField::SetAsBytesValue(const TBytes& Value) {
  TBytes buffer(static_cast<size_t>(DataSize()), 0);
  // The value is cut to the slot less the two bytes of the prefix, and the prefix holds the length
  // after the cut, so it matches the bytes that follow. The rest of the slot stays zero.
  auto length = static_cast<uint16_t>(std::min(Value.size(), buffer.size() - 2));
  std::memcpy(buffer.data(), &length, 2);
  std::copy_n(Value.begin(), length, buffer.begin() + 2);
  SetData(buffer.data());
}

// ---- Blobs -------------------------------------------------------------

TBlobField::TBlobField(TComponent* AOwner) : TField(AOwner) { FDataType = ftBlob; }
TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner) { FDataType = ftMemo; }
TWideMemoField::TWideMemoField(TComponent* AOwner) : TBlobField(AOwner) { FDataType = ftWideMemo; }
TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner) { FDataType = ftGraphic; }

// Reads the whole blob into memory. Needs a dataset and raises an error without one, where
// BlobSize returns 0. The result does not tell null from empty, so callers that need it ask
// IsNull() first.
TBytes TBlobField::ReadBytes() const {
  if (!DataSet()) DatabaseError(Format("Field '%s' has no dataset", DisplayName()));
  std::unique_ptr<TStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  TBytes bytes(static_cast<size_t>(stream->Size()));
  // The size is taken for the whole stream, so the read must start at its beginning wherever the
  // stream stood when it was handed over.
  stream->SetPosition(0);
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

void TBlobField::WriteBytes(const void* Data, size_t Size) {
  if (!DataSet()) DatabaseError(Format("Field '%s' has no dataset", DisplayName()));
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
  // Drops the old content first; otherwise a shorter value would leave the tail of the longer one
  // behind it.
  stream->SetSize(0);
  if (Size) {
    stream->WriteBuffer(Data, static_cast<int32_t>(Size));
  } else {
    // A write of no bytes tells the dataset the value is there and empty.
    const char none = 0;
    stream->Write(&none, 0);
  }
  // Set once the write has gone through, so an exception from the stream leaves the flag as it
  // was.
  FModified = true;
}

// Asks the stream for its size without reading the content. A closed dataset gives 0 and no error.
int64_t TBlobField::BlobSize() const {
  if (!DataSet() || !DataSet()->Active()) return 0;
  return DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead)->Size();
}

// Null, not an empty value (SetAsString("") gives that): the record's null
// indicator and its blob's both say so, and the field counts as changed, so
// an update writes NULL.
void TBlobField::Clear() {
  TField::Clear();
  FModified = true;
}

// Writes at the stream's current position and neither clears nor rewinds it, so the blob can be
// put behind data already there. An empty blob writes nothing.
void TBlobField::SaveToStream(TStream& Stream) const {
  TBytes bytes = ReadBytes();
  if (!bytes.empty()) Stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TBlobField::LoadFromStream(TStream& Stream) {
  // The whole stream is loaded wherever it stood before, in contrast to SaveToStream, which
  // respects the position. An empty stream stores an empty value, not null.
  Stream.SetPosition(0);
  TBytes bytes(static_cast<size_t>(Stream.Size()));
  if (!bytes.empty()) Stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  WriteBytes(bytes.data(), bytes.size());
}

TBytes TBlobField::GetAsBytes() const { return ReadBytes(); }
void TBlobField::SetAsBytesValue(const TBytes& Value) { WriteBytes(Value.data(), Value.size()); }
// The blob's bytes are taken as ANSI text with no conversion; the UTF-8 and UTF-16 forms below are
// made from this one.
AnsiString TBlobField::GetAsAnsiString() const {
  TBytes bytes = ReadBytes();
  return AnsiString(bytes.begin(), bytes.end());
}
void TBlobField::SetAsAnsiStringValue(const AnsiString& Value) {
  WriteBytes(Value.data(), Value.size());
}
std::string TBlobField::GetAsString() const { return AnsiToUtf8(GetAsAnsiString()); }
void TBlobField::SetAsStringValue(const std::string& Value) {
  SetAsAnsiStringValue(Utf8ToAnsi(Value));
}
std::u16string TBlobField::GetAsWideString() const { return AnsiToWide(GetAsAnsiString()); }
void TBlobField::SetAsWideStringValue(const std::u16string& Value) {
  SetAsAnsiStringValue(WideToAnsi(Value));
}

Variant TBlobField::GetAsVariant() const {
  // Asked before the read, since a null blob and an empty one both read as no bytes.
  if (IsNull()) return Variant::Null();
  TBytes bytes = ReadBytes();
  return VarByteArrayOf(bytes.data(), bytes.size());
}

// A byte array is stored as it is; other variants are stored as their ANSI text.
void TBlobField::SetVarValue(const Variant& Value) {
  if (Value.VType() == (varArray | varByte))
    WriteBytes(Value.Data(), Value.ElementCount());
  else
    SetAsAnsiStringValue(Value.ToAnsiString());
}

// Gives the bracketed type name without opening the blob, and so for null as well, unlike
// TBinaryField, which shows nothing for null.
void TBlobField::GetText(std::string& Text, bool) const {
  Text = "(" + FieldTypeName(FDataType) + ")";
}

// A memo over a wide blob reads its UTF-16 text as a TWideMemoField does; the
// dataset's blob stream then hands out the blob's UTF-16 bytes.
std::u16string TMemoField::GetAsWideString() const {
  if (!FWideBlob) return TBlobField::GetAsWideString();
  return WideOfBytes(ReadBytes());
}
void TMemoField::SetAsWideStringValue(const std::u16string& Value) {
  // WriteBytes counts bytes, hence twice the number of UTF-16 units. Leaving out the factor would
  // store half of the text.
  if (FWideBlob)
    WriteBytes(Value.data(), Value.size() * 2);
  else
    TBlobField::SetAsWideStringValue(Value);
}
// On a wide blob the text forms are made from the UTF-16 text. The inherited getter would take the
// UTF-16 bytes for ANSI characters, with a zero byte after each plain letter.
std::string TMemoField::GetAsString() const {
  return FWideBlob ? Utf16ToUtf8(GetAsWideString()) : TBlobField::GetAsString();
}
void TMemoField::SetAsStringValue(const std::string& Value) {
  if (FWideBlob)
    SetAsWideStringValue(Utf8ToUtf16(Value));
  else
    TBlobField::SetAsStringValue(Value);
}
AnsiString TMemoField::GetAsAnsiString() const {
  return FWideBlob ? WideToAnsi(GetAsWideString()) : TBlobField::GetAsAnsiString();
}
void TMemoField::SetAsAnsiStringValue(const AnsiString& Value) {
  if (FWideBlob)
    SetAsWideStringValue(AnsiToWide(Value));
  else
    TBlobField::SetAsAnsiStringValue(Value);
}

// A memo gives its text where TBlobField gives a byte array: UTF-16 for a wide blob and ANSI
// otherwise.
Variant TMemoField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  return FWideBlob ? Variant(GetAsWideString()) : Variant::FromAnsi(GetAsAnsiString());
}

void TMemoField::SetVarValue(const Variant& Value) {
  // A byte array is stored unchanged even in a wide blob, so its bytes must already be UTF-16.
  // Other variants are converted to the blob's encoding.
  if (FWideBlob && Value.VType() != (varArray | varByte))
    SetAsWideStringValue(Value.ToUnicodeString());
  else
    TBlobField::SetVarValue(Value);
}

void TMemoField::GetText(std::string& Text, bool DisplayText) const {
  // A grid shows just the bracketed type name, so the text is read only for editing.
  if (DisplayText)
    TBlobField::GetText(Text, DisplayText);
  else
    Text = GetAsString();
}

// The content is UTF-16 without exception here, so there is no flag to test as in TMemoField; the
// other text forms are converted from this one.
std::u16string TWideMemoField::GetAsWideString() const { return WideOfBytes(ReadBytes()); }
void TWideMemoField::SetAsWideStringValue(const std::u16string& Value) {
  WriteBytes(Value.data(), Value.size() * 2);
}
std::string TWideMemoField::GetAsString() const { return Utf16ToUtf8(GetAsWideString()); }
void TWideMemoField::SetAsStringValue(const std::string& Value) {
  SetAsWideStringValue(Utf8ToUtf16(Value));
}
AnsiString TWideMemoField::GetAsAnsiString() const { return WideToAnsi(GetAsWideString()); }
void TWideMemoField::SetAsAnsiStringValue(const AnsiString& Value) {
  SetAsWideStringValue(AnsiToWide(Value));
}
Variant TWideMemoField::GetAsVariant() const {
  return IsNull() ? Variant::Null() : Variant(GetAsWideString());
}
// Byte arrays get no case of their own, unlike in TMemoField: the variant is converted to text
// whatever it holds.
void TWideMemoField::SetVarValue(const Variant& Value) {
  SetAsWideStringValue(Value.ToUnicodeString());
}
void TWideMemoField::GetText(std::string& Text, bool DisplayText) const {
  if (DisplayText)
    TBlobField::GetText(Text, DisplayText);
  else
    Text = GetAsString();
}

// ---- TVariantField -----------------------------------------------------

TVariantField::TVariantField(TComponent* AOwner) : TField(AOwner) { FDataType = ftVariant; }

// The typed getters below start from this variant, so its own conversions decide how a stored
// value reads as a number, a date or text, and what becomes of null.
Variant TVariantField::GetAsVariant() const {
  Variant value;
  if (!GetData(&value)) return Variant::Null();
  return value;
}

void TVariantField::SetVarValue(const Variant& Value) {
  Variant value = Value;
  SetData(&value);
}

std::string TVariantField::GetAsString() const { return AnsiToUtf8(GetAsVariant().ToAnsiString()); }
// Text is stored as a UTF-16 variant, so no character is lost on the way in.
void TVariantField::SetAsStringValue(const std::string& Value) {
  SetVarValue(Variant(Utf8ToUtf16(Value)));
}
int32_t TVariantField::GetAsInteger() const { return GetAsVariant().ToInt32(); }
void TVariantField::SetAsIntegerValue(int32_t Value) { SetVarValue(Variant(Value)); }
double TVariantField::GetAsFloat() const { return GetAsVariant().ToDouble(); }
void TVariantField::SetAsFloatValue(double Value) { SetVarValue(Variant(Value)); }
bool TVariantField::GetAsBoolean() const { return GetAsVariant().ToBoolean(); }
void TVariantField::SetAsBooleanValue(bool Value) { SetVarValue(Variant(Value)); }
TDateTime TVariantField::GetAsDateTime() const { return GetAsVariant().ToDateTime(); }
void TVariantField::SetAsDateTimeValue(TDateTime Value) {
  SetVarValue(Variant::FromDateTime(Value));
}

// ---- Object fields -----------------------------------------------------

TObjectField::TObjectField(TComponent* AOwner)
    : TField(AOwner), FFields(std::make_unique<TFields>(nullptr)) {}

// Runs while FFields still exists, as members are destroyed after the destructor's body. Without
// it a surviving child would keep a pointer to freed memory. Only the pointer is cleared; the list
// itself is not changed during the loop.
TObjectField::~TObjectField() {
  // Child fields that outlive the object field (other owners) forget it.
  for (int i = FFields->Count() - 1; i >= 0; --i) FFields->Fields(i)->FParentField = nullptr;
}

std::string TObjectField::GetAsString() const {
  std::string text;
  GetText(text, false);
  return text;
}

void TObjectField::GetText(std::string& Text, bool) const {
  Text = "(" + FieldTypeName(FDataType) + ")";
}

// Gives a variant array with one element per child, in list order and counted from 0. Without
// children the result is null, since the bounds would be 0 to -1.
Variant TObjectField::GetAsVariant() const {
  if (FFields->Count() == 0) return Variant::Null();
  Variant result = VarArrayCreate({0, FFields->Count() - 1}, varVariant);
  for (int i = 0; i < FFields->Count(); ++i) result.Item(i) = FFields->Fields(i)->Value();
  return result;
}

void TObjectField::SetVarValue(const Variant& Value) {
  // Only arrays can be spread over the children. The loop below asks for array bounds, so it
  // relies on AccessError not returning.
  if (!Value.IsArray()) AccessError("Variant");
  // Elements go to children by position, not by name, counted from the array's own low bound. With
  // three children and an array running from 1 to 2, children 0 and 1 get elements 1 and 2, and
  // child 2 keeps its value. Surplus elements are ignored.
  for (int i = 0; i < FFields->Count() && i <= Value.HighBound() - Value.LowBound(); ++i)
    FFields->Fields(i)->SetValue(Value.GetElement({Value.LowBound() + i}));
}

TADTField::TADTField(TComponent* AOwner) : TObjectField(AOwner) { FDataType = ftADT; }
TArrayField::TArrayField(TComponent* AOwner) : TObjectField(AOwner) { FDataType = ftArray; }
TDataSetField::TDataSetField(TComponent* AOwner) : TObjectField(AOwner) { FDataType = ftDataSet; }
TReferenceField::TReferenceField(TComponent* AOwner) : TObjectField(AOwner) {
  FDataType = ftReference;
}

// ---- Classes and names per field type ----------------------------------

TFieldClass DefaultFieldClass(TFieldType FieldType) {
  // Several types may share a class, whose constructor sets one type only: a field created for
  // ftFixedChar starts out as ftString. Code that needs the exact type must set it after creation.
  switch (FieldType) {
    case ftString:
    case ftFixedChar:
      return &TStringField::StaticClass();
    case ftWideString:
    case ftFixedWideChar:
      return &TWideStringField::StaticClass();
    case ftGuid:
      return &TGuidField::StaticClass();
    case ftSmallint:
      return &TSmallintField::StaticClass();
    case ftInteger:
      return &TIntegerField::StaticClass();
    case ftWord:
      return &TWordField::StaticClass();
    case ftShortint:
      return &TShortintField::StaticClass();
    case ftByte:
      return &TByteField::StaticClass();
    case ftLongWord:
      return &TLongWordField::StaticClass();
    case ftAutoInc:
      return &TAutoIncField::StaticClass();
    case ftLargeint:
      return &TLargeintField::StaticClass();
    case ftBoolean:
      return &TBooleanField::StaticClass();
    case ftFloat:
      return &TFloatField::StaticClass();
    // Stored as a double, in contrast to ftBCD below, whose class works with exact currency
    // values.
    case ftCurrency:
      return &TCurrencyField::StaticClass();
    case ftSingle:
      return &TSingleField::StaticClass();
    case ftExtended:
      return &TExtendedField::StaticClass();
    case ftBCD:
      return &TBCDField::StaticClass();
    case ftFMTBcd:
      return &TFMTBCDField::StaticClass();
    case ftDate:
      return &TDateField::StaticClass();
    case ftTime:
      return &TTimeField::StaticClass();
    case ftDateTime:
      return &TDateTimeField::StaticClass();
    case ftTimeStamp:
      return &TSQLTimeStampField::StaticClass();
    case ftBytes:
      return &TBytesField::StaticClass();
    case ftVarBytes:
      return &TVarBytesField::StaticClass();
    // These types differ in what the bytes mean, not in how they are read or written, so the plain
    // blob class serves them all.
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
      return &TBlobField::StaticClass();
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
      return &TMemoField::StaticClass();
    case ftWideMemo:
      return &TWideMemoField::StaticClass();
    case ftGraphic:
      return &TGraphicField::StaticClass();
    case ftVariant:
      return &TVariantField::StaticClass();
    case ftADT:
      return &TADTField::StaticClass();
    case ftArray:
      return &TArrayField::StaticClass();
    case ftDataSet:
      return &TDataSetField::StaticClass();
    case ftReference:
      return &TReferenceField::StaticClass();
    // A type with no class of its own gives a null pointer and no error, so the caller must test
    // the result before creating a field from it.
    default:
      return nullptr;
  }
}

std::string FieldTypeName(TFieldType FieldType) {
  // The type is used as an index into the name table below, so values beyond its end must be
  // caught first.
  if (FieldType >= kFieldTypeCount) return "Unknown";
  std::string ident = FieldTypeIdents()[FieldType];
  // Cuts the two-letter prefix, so ftBlob gives Blob, the word GetText puts in brackets. An
  // identifier of two letters or fewer is returned whole, which avoids an empty name.
  return ident.size() > 2 ? ident.substr(2) : ident;
}

}  // namespace vex
