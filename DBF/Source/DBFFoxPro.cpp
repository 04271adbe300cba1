// FoxPro tables, in the order of this file: FoxPro 2 (its memo file and
// production index), the keys of CDX tags (GetIndexKeyData and the number,
// currency and text helpers before it, which give keys that sort as their
// values), and Visual FoxPro (field types, the null and length flags of the
// hidden "_NullFlags" field, and field values read and written through them).
// AssignNullFlagBits checks at open that every flag bit lies inside that
// field; the base class's open has checked the header and descriptors.
#include "DBFFoxPro.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ByteOrder.h"
#include "DBFCdx.h"
#include "DBFConstsVex.h"
#include "Exceptions.h"
#include "Format.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex {

namespace {

double ValueNumber(const TVirtualValue& value) {
  switch (value.ValueType) {
    case vrInteger:
      return double(value.IntValue);
    case vrFloat:
      return value.FloatValue;
    default:
      return double(StrToFloat(Trim(ValueText(value))));
  }
}

// Julian day number and milliseconds of the day of a date-time (day 0: none);
// false for a date-time whose day number does not fit 32 bits (or no number).
bool ToJulian(TDateTime value, int32_t& day, int32_t& msecs) {
  const double whole = std::floor(value);
  if (!(whole + 2415019.0 >= INT32_MIN && whole + 2415019.0 < INT32_MAX)) return false;
  day = int32_t(whole + 2415019.0);
  msecs = int32_t(std::llround((value - whole) * 86400000.0));
  if (msecs >= 86400000) {
    ++day;
    msecs -= 86400000;
  }
  return true;
}

}  // namespace

// ---- FoxPro 2 ----

TDBFFoxPro::TDBFFoxPro(const std::string& database, const std::string& tableName,
                       TDBFCodePage codePage, TDBFConnectMode connectMode,
                       TDBFIndexKind indexOnReading)
    : TDBFDBase(database, tableName, codePage, connectMode, indexOnReading) {
  FDBFFormat = dfFoxPro2;
}

std::unique_ptr<TDBFMemoFile> TDBFFoxPro::NewMemo(const std::string& fileName, bool isNew) {
  return std::make_unique<TDBFFoxProMemo>(fileName, isNew, FConnectMode, FEncoding);
}

void TDBFFoxPro::SetMemoFlag(bool flag) {
  const uint8_t flags = uint8_t(FHeader[kFlagsAt]);
  FHeader[kFlagsAt] = char(flag ? flags | kFlagMemo : flags & ~kFlagMemo);
}

void TDBFFoxPro::OpenProductionIndex() {
  if (!HasProductionIndex()) return;
  FIndexFileType = itCDX;
  // Without an index class the table reads without its index and refuses changes.
  if (TDBFIndexFileClass make = GetIndexClass()) {
    const std::string name = FFileName.substr(0, FFileName.find_last_of('.')) + GetIndexExt();
    FIndexFile = make(this, FindFileNoCase(name), false, {});
    std::vector<std::string> expressions;
    FIndexFile->GetIndexFields(expressions);
    for (int i = 0; i < FFieldCount; ++i) {
      for (const std::string& e : expressions)
        FKeyFields[i] = FKeyFields[i] || SameText(e, GetFieldName(i));
    }
  }
}

int TDBFFoxPro::MaxIndexKeyLength() const { return kCdxMaxKeyLength; }

int TDBFFoxPro::IndexKeyLength(int fieldNo) const { return CdxKeyLength(*this, fieldNo); }

TDBFIndexFileClass TDBFFoxPro::GetIndexClass() const { return &MakeCDXFile; }

// ---- CDX keys ----

namespace {

// The value as ANSI text (engine text arrives in the ANSI code page).
AnsiString KeyText(const TVirtualValue& value) {
  if (value.ValueType == vrString || value.ValueType == vrAnsiString) return value.AnsiStrValue;
  return Utf8ToAnsi(ValueText(value));
}

// A number of a value; text that is no number gives 0.
double KeyNumber(const TVirtualValue& value) {
  if (value.ValueType == vrInteger) return double(value.IntValue);
  if (value.ValueType == vrFloat) return value.FloatValue;
  double number = 0;
  return TryStrToFloat(Trim(ValueText(value)), number) ? number : 0;
}

// A number transformed by a tag's function (ABS, INT, FLOOR, ROUND).
double ApplyNumberFunction(double number, TDBFExpression function) {
  switch (function) {
    case deABS:
      return std::fabs(number);
    case deINT:
    case deFLOOR:
      return std::floor(number);
    case deROUND:
      return std::round(number);
    default:
      return number;
  }
}

// Currency values are 64-bit counts of 1/10000 units. Values take the range
// ±922337203685477.5807: every count but the lowest, whose negation does not
// fit (so ABS and a sign never overflow).
constexpr int64_t kCurrencyScale = 10000;
constexpr int64_t kMaxCurrencyUnits = INT64_MAX;
constexpr int64_t kMaxCurrencyWhole = kMaxCurrencyUnits / kCurrencyScale;  // 922337203685477

// whole × 10000 + fraction, where fraction (at most 10000 either way) has
// the sign of whole; false beyond the range.
bool AddCurrencyUnits(int64_t whole, int64_t fraction, int64_t& units) {
  if (whole > kMaxCurrencyWhole || whole < -kMaxCurrencyWhole) return false;
  const int64_t base = whole * kCurrencyScale;
  if ((fraction > 0 && base > kMaxCurrencyUnits - fraction) ||
      (fraction < 0 && base < -kMaxCurrencyUnits - fraction)) {
    return false;
  }
  units = base + fraction;
  return true;
}

// A double to the nearest unit, half away from zero, from its exact binary
// value: the whole part is split off first, so that no product rounds
// (921000000000000.5 is 9210000000000005000 units).
bool DoubleCurrencyUnits(double value, int64_t& units) {
  if (!std::isfinite(value)) return false;
  const double whole = std::trunc(value);
  if (std::fabs(whole) > double(kMaxCurrencyWhole)) return false;
  // value - whole is exact; the product is below 10000 and rounds to the unit.
  return AddCurrencyUnits(int64_t(whole), std::llround((value - whole) * double(kCurrencyScale)),
                          units);
}

// Plain decimal text ("-12.3456", "+5", "7.", ".25"): true with fits telling
// whether it lies in the range, units read exactly, digits past the fourth
// decimal rounded half away from zero. False for other text.
bool DecimalTextUnits(const std::string& text, int64_t& units, bool& fits) {
  const size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  const bool negative = at == 1 && text[0] == '-';
  const size_t wholeEnd = text.find_first_not_of("0123456789", at);
  const std::string whole =
      text.substr(at, wholeEnd == std::string::npos ? wholeEnd : wholeEnd - at);
  std::string fraction;
  if (wholeEnd != std::string::npos) {
    if (text[wholeEnd] != '.') return false;
    fraction = text.substr(wholeEnd + 1);
    if (fraction.find_first_not_of("0123456789") != std::string::npos) return false;
  }
  if (whole.empty() && fraction.empty()) return false;
  const size_t firstDigit = whole.find_first_not_of('0');
  const std::string significant = firstDigit == std::string::npos ? "" : whole.substr(firstDigit);
  fits = false;
  // Fifteen whole digits at most: their units stay below 2^64.
  if (significant.size() > 15) return true;
  uint64_t magnitude = 0;
  for (char c : significant) magnitude = magnitude * 10 + uint64_t(c - '0');
  const std::string four = (fraction + "0000").substr(0, 4);
  magnitude = magnitude * uint64_t(kCurrencyScale) + uint64_t(std::stoi(four));
  if (fraction.size() > 4 && fraction[4] >= '5') ++magnitude;
  if (magnitude > uint64_t(kMaxCurrencyUnits)) return true;
  units = negative ? -int64_t(magnitude) : int64_t(magnitude);
  fits = true;
  return true;
}

// The currency units of a value: integers, doubles and plain decimal text
// exactly; other text through number (which reads it as a double, or
// raises). False when the value lies outside the range.
bool CurrencyUnitsOf(const TVirtualValue& value, double (*number)(const TVirtualValue&),
                     int64_t& units) {
  switch (value.ValueType) {
    case vrInteger:
      return AddCurrencyUnits(value.IntValue, 0, units);
    case vrFloat:
      return DoubleCurrencyUnits(value.FloatValue, units);
    default: {
      bool fits = false;
      if (DecimalTextUnits(Trim(ValueText(value)), units, fits)) return fits;
      return DoubleCurrencyUnits(number(value), units);
    }
  }
}

// A currency value in units of 1/10000 for a key; 0 when the value is no
// number or does not fit.
int64_t CurrencyUnits(const TVirtualValue& value) {
  int64_t units = 0;
  return CurrencyUnitsOf(value, KeyNumber, units) ? units : 0;
}

// Whole units, rounded down (INT, FLOOR) or half away from zero (ROUND). The
// whole values next to the ends of the range lie beyond 64 bits: they are
// held at the ends, which keeps the keys in order.
int64_t WholeCurrencyUnits(int64_t units, bool round) {
  int64_t q = units / kCurrencyScale;
  const int64_t r = units % kCurrencyScale;
  if (round) {
    q += r >= kCurrencyScale / 2 ? 1 : r <= -kCurrencyScale / 2 ? -1 : 0;
  } else if (r < 0) {
    --q;
  }
  if (q > INT64_MAX / kCurrencyScale) return INT64_MAX;
  if (q < INT64_MIN / kCurrencyScale) return INT64_MIN;
  return q * kCurrencyScale;
}

int64_t ApplyCurrencyFunction(int64_t units, TDBFExpression function) {
  switch (function) {
    case deABS:
      return units < 0 ? -units : units;
    case deINT:
    case deFLOOR:
      return WholeCurrencyUnits(units, false);
    case deROUND:
      return WholeCurrencyUnits(units, true);
    default:
      return units;
  }
}

std::string OrderedDouble(double value) {
  uint8_t bytes[8];
  EncodeOrderedDouble(value, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), 8);
}

}  // namespace

std::string TDBFFoxPro::GetIndexKeyData(const TVirtualValue& value, int, int idxNo) {
  const int keyLen = FIndexFile->GetIndexKeyLength(idxNo);
  if (keyLen < 1) AssertFailed("Key length below 1", "DBFFoxPro", __LINE__);
  const char keyType = FIndexFile->GetIndexKeyType(idxNo);
  const TDBFExpressionValue& e = FIndexFile->GetIndexExpression(idxNo);
  const bool nullable = FIndexFile->GetIndexNullable(idxNo);
  const bool present = VirtualContainsValue(value);
  std::string key(size_t(keyLen), keyType == 'C' ? ' ' : '\0');
  // A nullable tag marks present values (and every logical key) with 0x80.
  const size_t at = nullable ? 1 : 0;
  if (nullable && (present || keyType == 'L')) key[0] = char(0x80);
  const size_t room = key.size() - at;
  std::string bytes;
  switch (keyType) {
    case 'I':
    case '+': {
      if (!present) break;
      double number = value.ValueType == vrInteger ? double(value.IntValue) : KeyNumber(value);
      number = e.DbfExpression == deABS ? std::fabs(std::floor(number))
               : e.DbfExpression == deINT || e.DbfExpression == deFLOOR ? std::floor(number)
                                                                        : std::round(number);
      uint8_t out[4];
      EncodeInt32Key(number >= INT32_MIN && number <= INT32_MAX ? int32_t(number) : 0, out);
      bytes.assign(reinterpret_cast<const char*>(out), 4);
      break;
    }
    case 'B':
    case 'F':
    case 'N':
      if (present) bytes = OrderedDouble(ApplyNumberFunction(KeyNumber(value), e.DbfExpression));
      break;
    case 'C':
    case 'V':
      if (present) bytes = ApplyKeyFunction(KeyText(value), e);
      break;
    case 'D': {
      if (!present) break;
      TDateTime date = 0;
      if (value.ValueType == vrFloat) {
        date = value.FloatValue;
      } else {
        std::string text = Trim(KeyText(value));
        text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
        if (text.size() < 8 || text.find_first_not_of("0123456789") != std::string::npos ||
            !TryEncodeDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(4, 2)),
                           std::stoi(text.substr(6, 2)), date)) {
          break;
        }
      }
      // The Julian date plus 0.5: the Julian day number of a date.
      bytes = OrderedDouble(date + 2415018.5 + 0.5);
      break;
    }
    case 'T': {
      if (!present) break;
      TDateTime stamp = 0;
      if (value.ValueType == vrFloat) {
        stamp = value.FloatValue;
      } else if (!TryParseDBFDateTime(Trim(ValueText(value)), stamp)) {
        break;
      }
      // Through day and millisecond, as the field stores it, so that a key
      // built from text and one built from the record agree to the bit.
      int32_t day = 0, msecs = 0;
      if (!ToJulian(stamp, day, msecs)) break;
      bytes = OrderedDouble(double(day) + msecs / 86400000.0);
      break;
    }
    case 'L': {
      char letter = ' ';
      if (present) {
        const std::string text =
            value.ValueType == vrInteger ? (value.IntValue ? "T" : "F") : Trim(ValueText(value));
        const char c = text.empty() ? ' ' : char(std::toupper(uint8_t(text[0])));
        letter = c == 'T' || c == 'Y' ? 'T' : c == 'F' || c == 'N' ? 'F' : ' ';
      }
      bytes.assign(1, letter);
      break;
    }
    case 'Q':
      if (!present) break;
      bytes = ValueBytes(value, FEncoding);
      break;
    case 'Y': {
      if (!present) break;
      uint8_t out[8];
      EncodeInt64Key(ApplyCurrencyFunction(CurrencyUnits(value), e.DbfExpression), out);
      bytes.assign(reinterpret_cast<const char*>(out), 8);
      break;
    }
    default:
      throw Exception(Format("Unknown fType %s", keyType));
  }
  key.replace(at, std::min(bytes.size(), room), bytes, 0, std::min(bytes.size(), room));
  return key;
}

// ---- Visual FoxPro ----

TDBFVisualFoxPro::TDBFVisualFoxPro(const std::string& database, const std::string& tableName,
                                   TDBFCodePage codePage, TDBFConnectMode connectMode,
                                   TDBFIndexKind indexOnReading)
    : TDBFFoxPro(database, tableName, codePage, connectMode, indexOnReading) {
  FDBFFormat = dfVisualFoxPro;
  // A number field is null by its flag (GetFieldNull), not by its bytes.
  FCommonNumberNull = false;
}

bool TDBFVisualFoxPro::IsFieldTypeAllowed(char letter) const {
  return letter != 0 && std::string_view("CDLMN0BFGIPQTVWY").find(letter) != std::string_view::npos;
}
bool TDBFVisualFoxPro::IsIndexTypeAllowed(char letter) const {
  return letter != 0 && std::string_view("CDNBFIQTVY").find(letter) != std::string_view::npos;
}

int TDBFVisualFoxPro::GetFieldFlags(int fieldNo) const {
  return uint8_t(Descriptor(fieldNo)[kFPFlagsAt]);
}
bool TDBFVisualFoxPro::GetFieldNullable(int fieldNo) const {
  return (GetFieldFlags(fieldNo) & kFPNullable) != 0;
}

int TDBFVisualFoxPro::GetFieldDbfType(int fieldNo) const {
  const char letter = GetFieldType(fieldNo);
  switch (letter) {
    case 'V':
      return 2503;
    case 'F':
      return 2515;
    case 'B':
      return 2513;
    case 'G':
    case 'P':
    case 'Q':
    case 'W':
      return 2523;
    case 'T':
      return 2518;
    case 'I':
      return (GetFieldFlags(fieldNo) & kFPAutoinc) ? 552 : 2509;
    case 'Y':
      return 551;
    case '0':
      return 2522;
    default:
      return TDBFDBase::GetFieldDbfType(fieldNo);
  }
}

int TDBFVisualFoxPro::GetNullableFieldCount() const {
  int n = 0;
  for (int i = 0; i < int(FFields.size()); ++i) {
    const char letter = Descriptor(i)[kFieldTypeAt];
    if (letter == 'V' || letter == 'Q') ++n;
    if (uint8_t(Descriptor(i)[kFPFlagsAt]) & kFPNullable) ++n;
  }
  return n;
}

int TDBFVisualFoxPro::GetNullFlagsLength(int n) const {
  return n <= 0 ? 0 : n / 8 + (n % 8 ? 1 : 0);
}

void TDBFVisualFoxPro::AssignNullFlagBits() {
  FFieldNoToFieldMaskIndex.assign(FFieldCount, 0);
  FFieldNoToFieldHasLenIndex.assign(FFieldCount, 0);
  int next = 1;
  for (int i = 0; i < FFieldCount; ++i) {
    const char letter = GetFieldType(i);
    if (letter == 'V' || letter == 'Q') FFieldNoToFieldHasLenIndex[i] = next++;
    if (GetFieldNullable(i)) FFieldNoToFieldMaskIndex[i] = next++;
  }
  // Every bit handed out must lie inside the null-flags field.
  const int bits = FNullMaskFieldIndex >= 0 ? FLengths[FNullMaskFieldIndex] * 8 : 0;
  if (next - 1 > bits) {
    Fail(Format("%d null and length flags need %d bits, the _NullFlags field holds %d", next - 1,
                next - 1, bits));
  }
}

TVirtualValue TDBFVisualFoxPro::RecordKeyValue(int fieldNo) {
  const bool nullable = GetFieldNullable(fieldNo);
  if (nullable && GetFlagBit(NullBit(fieldNo))) return TVirtualValue();
  const auto raw = ByteSpan(FieldData(fieldNo), size_t(FLengths.at(fieldNo)));
  switch (GetFieldType(fieldNo)) {
    case 'I':
      return VirtualInteger(ReadLE<int32_t>(raw, 0));
    case 'B':
      return VirtualFloat(ReadLEDouble(raw, 0));
    case 'Y': {
      // Exact decimal text: a double would round amounts above 2^53 units.
      const int64_t units = ReadLE<int64_t>(raw, 0);
      const uint64_t magnitude = units < 0 ? 0 - uint64_t(units) : uint64_t(units);
      char fraction[8];
      std::snprintf(fraction, sizeof fraction, "%04u", unsigned(magnitude % 10000));
      return VirtualAnsiString((units < 0 ? "-" : "") + std::to_string(magnitude / 10000) + "." +
                               fraction);
    }
    case 'T': {
      const int32_t day = ReadLE<int32_t>(raw, 0), msecs = ReadLE<int32_t>(raw, 4);
      if (day == 0 && msecs == 0) return TVirtualValue();
      return VirtualFloat((day - 2415019.0) + msecs / 86400000.0);
    }
    case 'V':
    case 'Q': {
      std::string bytes = FieldBytes(fieldNo);
      if (GetFlagBit(HasLengthBit(fieldNo)) && !bytes.empty()) {
        bytes.resize(std::min<size_t>(uint8_t(bytes.back()), bytes.size()));
      }
      return GetFieldType(fieldNo) == 'Q' ? VirtualBlob(bytes) : VirtualAnsiString(bytes);
    }
    default: {
      TVirtualValue value = TDBFFoxPro::RecordKeyValue(fieldNo);
      // A nullable field that is not null holds a value, empty or not.
      if (nullable && !VirtualContainsValue(value)) value = VirtualAnsiString("");
      return value;
    }
  }
}

void TDBFVisualFoxPro::CheckFieldSize(int fieldNo, char letter, int length) {
  // Memo references are four-byte block numbers.
  if ((letter == 'G' || letter == 'M' || letter == 'W') && length != 4) {
    FailField(fieldNo,
              Format("Field type \"%s\" size %d mismatch (length at offset %d, expected 4)", letter,
                     length, int64_t(FHeaderSize + size_t(fieldNo) * FFieldSize + kFieldLenAt)));
  }
  TDBFFoxPro::CheckFieldSize(fieldNo, letter, length);
}

bool TDBFVisualFoxPro::GetFlagBit(int bitPlusOne) {
  if (bitPlusOne <= 0 || FNullMaskFieldIndex < 0) return false;
  const int bit = bitPlusOne - 1;
  return (FieldData(FNullMaskFieldIndex)[bit / 8] >> (bit % 8)) & 1;
}

void TDBFVisualFoxPro::SetFlagBit(int bitPlusOne, bool value) {
  if (bitPlusOne <= 0 || FNullMaskFieldIndex < 0) return;
  const int bit = bitPlusOne - 1;
  uint8_t& byte = FieldData(FNullMaskFieldIndex)[bit / 8];
  byte = value ? uint8_t(byte | (1 << (bit % 8))) : uint8_t(byte & ~(1 << (bit % 8)));
}

// The null-flag bits were numbered when the table opened, in the order this
// walk through the fields hands them out.
void TDBFVisualFoxPro::DescribeField(int fieldNo, int& idx, TVirtualFieldDesc& fieldDesc) {
  TDBFFoxPro::DescribeField(fieldNo, idx, fieldDesc);
  const char letter = GetFieldType(fieldNo);
  if (letter == 'B' && fieldDesc.Length == 0 && fieldDesc.Scale != 0) {
    fieldDesc.Length = Word(GetFieldLength(fieldNo) + fieldDesc.Scale);
  }
  if (letter == 'Q' || letter == 'V') {
    VEX_ASSERT(HasLengthBit(fieldNo) == idx);
    ++idx;
  }
  if (GetFieldNullable(fieldNo)) {
    VEX_ASSERT(NullBit(fieldNo) == idx);
    ++idx;
  }
}

void TDBFVisualFoxPro::FillFieldDescriptor(std::string& descriptor, TColumnInfo& column,
                                           int32_t& recordLength) {
  uint8_t flags = 0;
  char letter = TypeNameToLetter(column.DataType);
  if (letter == 0) throw Exception(Format("Unknown field type %s", column.DataType));
  if (letter == '+') {
    letter = 'I';
    flags |= kFPAutoinc;
    column.IsAutoincrement = true;
    column.NotNull = true;
  } else if (letter == '0') {
    column.Name = "_NullFlags";
    column.Length = GetNullFlagsLength(GetNullableFieldCount());
    column.NotNull = true;
  } else if (letter == 'O') {
    letter = 'B';
  }
  // The type as the statement wrote it (autoinc and double are stored as
  // other letters).
  if (!IsFieldTypeAllowed(letter)) {
    throw Exception(
        Format("Field type %s not allowed for table type %s", column.DataType, FormatName()));
  }
  descriptor[kFieldTypeAt] = letter;
  const AnsiString name = Utf8ToAnsi(column.Name).substr(0, 11);
  descriptor.replace(0, name.size(), name);
  int32_t length = column.Length;
  if (length <= 0) {
    if (DefaultFieldLength(letter) == 0) {
      throw Exception(
          Format("Unknown field length for field %s type %s", column.Name, column.DataType));
    }
    length = GetFieldTypeIsMemo(letter) ? 4 : letter == 'B' ? 8 : DefaultFieldLength(letter);
  }
  WriteLE<int32_t>(ByteSpan(descriptor), kFieldOffsetAt, recordLength);
  recordLength += length;
  descriptor[kFieldLenAt] = char(length);
  descriptor[kFieldDecAt] = char(std::max(column.Scale, 0));
  if (letter == '0') flags |= kFPSystem | kFPBinary;
  if (!column.NotNull) flags |= kFPNullable;
  if (letter == 'B' || letter == 'I' || letter == 'T' || letter == 'Y') flags |= kFPBinary;
  descriptor[kFPFlagsAt] = char(flags);
  const bool autoinc = column.IsAutoincrement && letter == 'I';
  WriteLE<int32_t>(ByteSpan(descriptor), kFPAutoincNextAt, autoinc ? 1 : 0);
  descriptor[kFPAutoincStepAt] = char(autoinc ? 1 : 0);
}

void TDBFVisualFoxPro::ClearField(int fieldNo) {
  switch (GetFieldType(fieldNo)) {
    case 'I':
    case 'B':
    case 'Y':
    case 'T':
    case 'G':
    case 'M':
    case 'W':
    case 'Q':
    case '0':
      PutFieldBytes(fieldNo, std::string(size_t(FLengths[fieldNo]), '\0'));
      return;
    default:
      TDBFDBase::ClearField(fieldNo);
  }
}

void TDBFVisualFoxPro::WriteMemoReference(int fieldNo, uint32_t blockNo, int64_t) {
  VEX_ASSERT(FLengths.at(fieldNo) == 4);
  WriteLE32(ByteSpan(FieldData(fieldNo), 4), 0, blockNo);
}

bool TDBFVisualFoxPro::GetFieldNull(int fieldNo) {
  const char letter = GetFieldType(fieldNo);
  switch (letter) {
    case 'D':
      // A blank date, or one of zeros, is no date, whatever the null flag says.
      return GetFlagBit(NullBit(fieldNo)) || FieldData(fieldNo)[0] == ' ' ||
             IsDateFieldOfZeros(FieldView(fieldNo));
    case 'T':
      return GetFlagBit(NullBit(fieldNo)) ||
             (ReadLE<int32_t>(ByteSpan(FieldData(fieldNo), 8), 0) == 0 &&
              ReadLE<int32_t>(ByteSpan(FieldData(fieldNo), 8), 4) == 0);
    case 'N':
    case 'F':
      // Asterisks are another writer's no value (an overflow, to FoxPro).
      return GetFlagBit(NullBit(fieldNo)) || IsNumberFieldOfMarks(FieldView(fieldNo));
    case 'C':
    case 'L':
    case 'I':
    case 'B':
    case 'Y':
      return GetFlagBit(NullBit(fieldNo));
    case 'G':
    case 'M':
    case 'W':
      // A nullable memo is null by its flag alone: without a block it is
      // empty, as other writers leave an empty memo. One without a flag
      // is null when it has no block.
      if (NullBit(fieldNo) > 0) return GetFlagBit(NullBit(fieldNo));
      return int32_t(ReadLE32(ByteSpan(FieldData(fieldNo), 4), 0)) < 1;
    case 'V':
    case 'Q':
      return GetFlagBit(NullBit(fieldNo));
    case '0':
      return false;
    case 'P':
      throw Exception(Format("Type %s not implemented yet", letter));
    default:
      throw Exception(Format("Unknown type %s", letter));
  }
}

void TDBFVisualFoxPro::GetFieldValue(int fieldNo, Variant& value) {
  value.Clear();
  const char letter = GetFieldType(fieldNo);
  const int length = FLengths.at(fieldNo);
  const auto raw = ByteSpan(FieldData(fieldNo), size_t(length));
  switch (letter) {
    case 'I':
      value = Variant(ReadLE<int32_t>(raw, 0));
      return;
    case 'B':
      VEX_ASSERT(length == 8);
      value = Variant(ReadLEDouble(raw, 0));
      return;
    case 'Y':
      value = Variant(Currency::FromRaw(ReadLE<int64_t>(raw, 0)));
      return;
    case 'T': {
      const int32_t day = ReadLE<int32_t>(raw, 0);
      const int32_t msecs = ReadLE<int32_t>(raw, 4);
      // The milliseconds as stored, as the engine's value has them: rounded
      // to the second, a dataset showed 01:00:17 for 01:00:17.001 and a
      // dump's restore stored .000 (DBFDataSetSortedPost.ADateTimeKeepsItsMilliseconds).
      const double time = msecs / 86400000.0;
      value = Variant::FromDateTime(day != 0 ? (day - 2415019.0) + time : time);
      return;
    }
    case 'G':
    case 'M':
    case 'W': {
      VEX_ASSERT(length == 4);
      const int32_t block = ReadLE<int32_t>(raw, 0);
      std::string bytes;
      // A nullable memo that is not null holds a value, empty or not.
      if (ReadMemo(fieldNo, block, 0, bytes) || NullBit(fieldNo) > 0)
        value = VarByteArrayOf(bytes.data(), bytes.size());
      return;
    }
    case 'V':
    case 'Q': {
      std::string bytes = FieldBytes(fieldNo);
      if (GetFlagBit(HasLengthBit(fieldNo))) {
        bytes.resize(std::min<size_t>(uint8_t(bytes.back()), bytes.size()));
      }
      // The stored length is the value's: its trailing blanks are its own.
      if (letter == 'Q') {
        value = VarByteArrayOf(bytes.data(), bytes.size());
      } else {
        value = Variant(AnsiToWide(bytes, FEncoding ? FEncoding : GetACP()));
      }
      return;
    }
    case '0': {
      const std::string bytes = FieldBytes(fieldNo);
      value = VarByteArrayOf(bytes.data(), bytes.size());
      return;
    }
    case 'P':
      throw Exception(Format("Type %s not implemented yet", letter));
    default:
      GetCommonFieldValue(fieldNo, letter, value);
  }
}

void TDBFVisualFoxPro::SetFieldValue(int fieldNo, TVirtualValue& value, bool generateAutoInc) {
  const char letter = GetFieldType(fieldNo);
  // An empty text is no date: the field is left blank and reads null, as a
  // dBase table's does (DBFTwoScansTest.EveryRoadReadsAValueAlike).
  const bool text = value.ValueType == vrString || value.ValueType == vrAnsiString ||
                    value.ValueType == vrWideString;
  const bool noDate = (letter == 'D' || letter == 'T') && text && Trim(ValueText(value)).empty();
  if (fieldNo != FNullMaskFieldIndex && NullBit(fieldNo) > 0) {
    SetFlagBit(NullBit(fieldNo), value.ValueType == vrNull || noDate);
  }
  const int length = FLengths.at(fieldNo);
  const auto raw = ByteSpan(FieldData(fieldNo), size_t(length));
  const bool present = VirtualContainsValue(value) && !noDate;
  switch (letter) {
    case 'I': {
      if (GetFieldFlags(fieldNo) & kFPAutoinc) {
        if (!generateAutoInc) return;
        std::string& desc = Descriptor(fieldNo);
        const int32_t next = ReadLE<int32_t>(ByteSpan(desc), kFPAutoincNextAt);
        WriteLE<int32_t>(ByteSpan(desc), kFPAutoincNextAt,
                         int32_t(int64_t(next) + uint8_t(desc[kFPAutoincStepAt])));
        WriteFieldDescriptor(fieldNo);
        WriteLE<int32_t>(raw, 0, next);
        value = VirtualInteger(next);
        return;
      }
      const double rounded = present ? std::round(ValueNumber(value, GetFieldName(fieldNo))) : 0;
      if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) {
        throw EConvertError(
            Format("Field %s: integer overflow for %s", GetFieldName(fieldNo), ValueText(value)));
      }
      WriteLE<int32_t>(raw, 0, int32_t(rounded));
      return;
    }
    case 'B':
      VEX_ASSERT(length == 8);
      WriteLEDouble(raw, 0, present ? ValueNumber(value, GetFieldName(fieldNo)) : 0.0);
      return;
    case 'Y': {
      // Integers, doubles and decimal text are kept exactly: through a
      // product of doubles, amounts above 2^53 units would lose their last
      // digits (DBFFoxProKeys.KeysOfEveryType, DBFVisualFoxPro.CurrencyRange).
      int64_t units = 0;
      // A text that names no amount is refused with the field's name.
      if (present && value.ValueType != vrInteger && value.ValueType != vrFloat)
        ValueNumber(value, GetFieldName(fieldNo));
      if (present && !CurrencyUnitsOf(value, ValueNumber, units)) {
        throw EConvertError(
            Format("Field %s: currency overflow for %s", GetFieldName(fieldNo), ValueText(value)));
      }
      WriteLE<int64_t>(raw, 0, units);
      return;
    }
    case 'T': {
      int32_t day = 0, msecs = 0;
      if (present) {
        TDateTime dt = 0;
        if (value.ValueType == vrFloat) {
          dt = value.FloatValue;
        } else if (!TryParseDBFDateTime(ValueText(value), dt)) {
          throw EConvertError(Format("Field %s: '%s' is not a date and time", GetFieldName(fieldNo),
                                     ValueText(value)));
        }
        if (!ToJulian(dt, day, msecs)) {
          throw EConvertError(
              Format("Field %s: date and time %s lies outside the days a field holds",
                     GetFieldName(fieldNo), ValueText(value)));
        }
      }
      WriteLE<int32_t>(raw, 0, day);
      WriteLE<int32_t>(raw, 4, msecs);
      return;
    }
    case 'G':
    case 'M':
    case 'W':
      SetMemoValue(fieldNo, value);
      return;
    case 'V':
    case 'Q': {
      std::string bytes;
      if (present) {
        bytes = value.ValueType == vrBlob ? BlobBytes(value)
                : (value.ValueType == vrInteger || value.ValueType == vrFloat)
                    ? ValueText(value)
                    : ValueBytes(value, FEncoding);
      }
      bytes.resize(std::min<size_t>(bytes.size(), size_t(length)));
      const bool short_ = int(bytes.size()) < length;
      std::string field(size_t(length), letter == 'V' ? ' ' : '\0');
      field.replace(0, bytes.size(), bytes);
      if (short_) field.back() = char(bytes.size());
      PutFieldBytes(fieldNo, field);
      SetFlagBit(HasLengthBit(fieldNo), short_);
      return;
    }
    case '0': {
      VEX_ASSERT(value.ValueType == vrBlob && int(BlobBytes(value).size()) == length);
      PutFieldBytes(fieldNo, BlobBytes(value));
      return;
    }
    case 'P':
      throw Exception(Format("Type %s not implemented yet", letter));
    default:
      SetCommonFieldValue(fieldNo, letter, value);
  }
}

}  // namespace vex
