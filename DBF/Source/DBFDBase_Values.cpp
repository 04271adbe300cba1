// Field values of the dBase formats: the shared encodings of C, N, F, D, L and
// the memo letters, and the dBase V and VII letters. A number field (N, F)
// of blanks or of asterisks alone holds no value: GDAL, shapelib and FoxPro
// write asterisks for none or for a value that did not fit
// (DBFNumberMarksTest). Other text that is no number is refused, naming the
// table, the field and the record. Likewise a date field (D) of blanks or of
// zeros alone ("00000000", GDAL's date without a value) holds no value, and
// other text that is no date is refused (DBFToolTablesTest).
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ByteOrder.h"
#include "DBFDBase.h"
#include "Exceptions.h"
#include "Format.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex {

namespace {

std::string TrimBlanksRight(std::string text) {
  while (!text.empty() && uint8_t(text.back()) <= ' ') text.pop_back();
  return text;
}

// A number field's text in the plain form: blanks, an optional "-", 1 to 19
// digits with an optional "." between digits, blanks. Digits holds them all
// as one integer (below 10^19), FractionDigits those after the point.
struct TPlainNumber {
  uint64_t Digits = 0;
  int FractionDigits = 0;
  bool Negative = false;
};

bool ScanPlainNumber(std::string_view text, TPlainNumber& number) {
  const char* at = text.data();
  const char* end = at + text.size();
  // A field's leading blanks (most of a number field's width) eight at a
  // time: the first byte of a word that is no blank ends them.
  constexpr uint64_t kBlanks = 0x2020202020202020u;
  while (end - at >= 8) {
    const uint64_t other = ReadLE64(ByteSpan(at, size_t(end - at)), 0) ^ kBlanks;
    if (other != 0) {
      at += std::countr_zero(other) / 8;
      break;
    }
    at += 8;
  }
  while (at < end && *at == ' ') ++at;
  while (end > at && end[-1] == ' ') --end;
  if (at < end && *at == '-') {
    number.Negative = true;
    ++at;
  }
  // The digits before the point, then those after it, as one integer (it
  // wraps past 19 digits, which are refused).
  auto isDigit = [](char c) { return unsigned(c - '0') < 10; };
  uint64_t digits = 0;
  const char* const whole = at;
  while (at < end && isDigit(*at)) digits = digits * 10 + uint64_t(*at++ - '0');
  const size_t wholeDigits = size_t(at - whole);
  if (wholeDigits == 0) return false;
  size_t fractionDigits = 0;
  if (at < end && *at == '.') {
    const char* const fraction = ++at;
    while (at < end && isDigit(*at)) digits = digits * 10 + uint64_t(*at++ - '0');
    fractionDigits = size_t(at - fraction);
    if (fractionDigits == 0) return false;
  }
  if (at != end || wholeDigits + fractionDigits > 19) return false;
  number.Digits = digits;
  number.FractionDigits = int(fractionDigits);
  return true;
}

// The value the text parser gives for a plain number: the digits and the
// power of ten are exact in long double (below 2^64 and 10^27), so their
// quotient is the correctly rounded long double the parser computes, and
// the same double follows from it.
//
// Up to four digits after the point and below 2^53 the double quotient is
// the same double, without the slow long double division: both operands are
// exact doubles, so it is the exact quotient correctly rounded, and the long
// double quotient rounds to another double only when it lands on a midpoint
// between two doubles that the exact one is not. It cannot: the exact
// quotient's distance to a midpoint, a fraction whose denominator divides
// 10^k * 2^j, is at least 2^-11 of a unit in its last place for k at most 4,
// more than the long double's rounding moves it.
double PlainNumberValue(const TPlainNumber& number) {
  static constexpr double kShortPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4};
  constexpr uint64_t kExactDigits = uint64_t(1) << 53;
  if (number.Digits < kExactDigits && number.FractionDigits <= 4) {
    const double value = double(number.Digits) / kShortPowers[number.FractionDigits];
    return number.Negative ? -value : value;
  }
  static_assert(std::numeric_limits<long double>::digits >= 64);
  static constexpr long double kPowers[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                            1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                            1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L};
  long double value = static_cast<long double>(number.Digits);
  if (number.FractionDigits > 0) value /= kPowers[number.FractionDigits];
  return double(number.Negative ? -value : value);
}

[[noreturn]] void Overflow(const std::string& fieldName, const std::string& text, int width) {
  throw EConvertError(Format("Numeric overflow: value %s does not fit field %s of length %d", text,
                             fieldName, width));
}

// Room for every number text the field formatting builds: a double's
// fixed-notation text takes at most 343 bytes (a sign, "0.", 323 zeros and
// 17 digits).
constexpr size_t kNumberTextRoom = 400;

// The field text of a number's plain decimal text (an optional "-", digits,
// an optional "." and digits) for a field of the width: the fraction rounded
// half away from zero to the room left after the sign, the integer digits
// and the point (a carry may add an integer digit), its trailing zeros
// dropped, and no sign on a zero. Written into out (kNumberTextRoom bytes);
// its length, or 0 when it is wider than the field.
size_t FitNumberText(std::string_view text, int width, char* out) {
  const bool negative = text.front() == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  const size_t dot = digits.find('.');
  const std::string_view intPart = digits.substr(0, dot);
  const std::string_view frac =
      dot == std::string_view::npos ? std::string_view() : digits.substr(dot + 1);
  const int room = width - (negative ? 1 : 0) - int(intPart.size()) - 1;
  const size_t keep = std::min(frac.size(), size_t(std::max(room, 0)));
  // The kept digits after one place for a carry out of the rounding:
  // integer digits in [first, point), fraction digits in [point, end).
  char work[kNumberTextRoom + 1];
  VEX_ASSERT(1 + intPart.size() + keep <= sizeof work);
  std::copy(intPart.begin(), intPart.end(), work + 1);
  std::copy(frac.begin(), frac.begin() + ptrdiff_t(keep), work + 1 + intPart.size());
  size_t first = 1;
  const size_t point = 1 + intPart.size();
  size_t end = point + keep;
  if (keep < frac.size() && frac[keep] >= '5') {
    size_t i = end;
    while (i > first && work[i - 1] == '9') work[--i] = '0';
    if (i == first) {
      work[--first] = '1';
    } else {
      ++work[i - 1];
    }
  }
  while (end > point && work[end - 1] == '0') --end;
  bool zero = end == point;
  for (size_t i = first; zero && i < point; ++i) zero = work[i] == '0';
  const bool sign = negative && !zero;
  const size_t size = (sign ? 1 : 0) + (point - first) + (end > point ? 1 + end - point : 0);
  if (int(size) > width) return 0;
  char* at = out;
  if (sign) *at++ = '-';
  at = std::copy(work + first, work + point, at);
  if (end > point) {
    *at++ = '.';
    at = std::copy(work + point, work + end, at);
  }
  return size;
}

// A number value's text for a field of the width, in out (kNumberTextRoom
// bytes); its length. fieldName() gives the field's name for the overflow
// error, so that a value that fits never builds it.
template <typename FieldName>
size_t NumberFieldText(const TVirtualValue& value, int width, char* out,
                       const FieldName& fieldName) {
  if (value.ValueType == vrInteger) {
    // An integer's own text is already the shortest: no fraction to round.
    const size_t size = size_t(std::to_chars(out, out + kNumberTextRoom, value.IntValue).ptr - out);
    if (int(size) > width) Overflow(fieldName(), std::string(out, size), width);
    return size;
  }
  char source[kNumberTextRoom];
  std::string_view text;
  double number = value.FloatValue;
  if (value.ValueType != vrFloat) {
    const std::string trimmed = Trim(ValueText(value));
    int64_t exact = 0;
    if (TryStrToInt64(trimmed, exact)) {
      text = std::string_view(
          source, size_t(std::to_chars(source, source + sizeof source, exact).ptr - source));
    } else {
      number = ValueNumber(value, fieldName());
    }
  }
  if (text.empty()) {
    if (!std::isfinite(number)) Overflow(fieldName(), FloatToStr(number), width);
    const size_t size = ShortestFixedText(number, out);
    // The shortest text of a number not zero ends in no zero after a
    // point: when it fits, fitting leaves it as it is.
    if (number != 0 && int(size) <= width) return size;
    text = std::string_view(source, size);
    std::memcpy(source, out, size);
  }
  const size_t size = FitNumberText(text, width, out);
  if (size == 0) Overflow(fieldName(), std::string(text), width);
  return size;
}

// Eight digits YYYYMMDD of a real date, as a D field stores them.
bool IsDateDigits(std::string_view digits) {
  if (digits.size() != 8 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  auto number = [&](size_t at, size_t len) {
    int n = 0;
    for (size_t i = at; i < at + len; ++i) n = n * 10 + (digits[i] - '0');
    return n;
  };
  TDateTime date = 0;
  return TryEncodeDate(number(0, 4), number(4, 2), number(6, 2), date);
}

bool IsDateAndTimeText(std::string_view text) {
  TDateTime value = 0;
  return TryParseDBFDateTime(text, value);
}

}  // namespace

// Numbers are written in the shortest fixed-notation text that reads back to
// the same double, the fraction rounded (half away from zero) to the room the
// field leaves; integers exactly. Only an integer part that does not fit is
// an error: the general form with 15 digits lost digits silently
// (DBFFieldValues.NumbersTakeTheShortestTextThatFits pins the cases).
std::string FormatNumberForField(const TVirtualValue& value, int width,
                                 const std::string& fieldName) {
  char text[kNumberTextRoom];
  return std::string(text, NumberFieldText(value, width, text, [&] { return fieldName; }));
}

bool TryParseDBFDateTime(std::string_view text, TDateTime& value) {
  std::string s = Trim(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  double fraction = 0;
  auto num = [&](size_t at, size_t len, int& out) {
    if (at + len > s.size()) return false;
    const auto res = std::from_chars(s.data() + at, s.data() + at + len, out);
    return res.ec == std::errc() && res.ptr == s.data() + at + len;
  };
  if (!(num(0, 4, y) && s.size() >= 10 && s[4] == '-' && num(5, 2, mo) && s[7] == '-' &&
        num(8, 2, d))) {
    return false;
  }
  if (s.size() > 10) {
    if (!((s[10] == ' ' || s[10] == 'T') && num(11, 2, h) && s.size() >= 19 && s[13] == ':' &&
          num(14, 2, mi) && s[16] == ':' && num(17, 2, sec))) {
      return false;
    }
    if (s.size() > 19) {
      if (s[19] != '.' || s.size() == 20) return false;
      for (size_t i = 20; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
      }
      fraction = std::stod("0" + s.substr(19));
    }
  }
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, sec, 0, time)) return false;
  // Milliseconds rounded to the nearest; a carry into the next second is kept.
  const double msecs = std::round(fraction * 1000.0);
  const double dayMsecs = (h * 3600.0 + mi * 60.0 + sec) * 1000.0 + msecs;
  value = date + (date >= 0 ? 1 : -1) * dayMsecs / 86400000.0;
  return true;
}

// ---- Shared encodings ----

namespace {

// The text the engine gives a number it stores in a TEXT column: the
// integer's digits; a double's 15 significant digits with ".0" where they
// show no point ("%!.15g": 2.5, 1.0, 1.0e+20).
std::string EngineNumberText(const TVirtualValue& value) {
  if (value.ValueType == vrInteger) return std::to_string(value.IntValue);
  const double number = value.FloatValue;
  if (std::isnan(number)) return std::string();
  if (std::isinf(number)) return number > 0 ? "Inf" : "-Inf";
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", number);
  std::string result = text;
  const size_t exponent = result.find('e');
  const std::string mantissa = result.substr(0, exponent);
  if (mantissa.find('.') == std::string::npos) {
    result.insert(exponent == std::string::npos ? result.size() : exponent, ".0");
  }
  return result;
}

}  // namespace

void TDBFDBase::SetMemoValue(int fieldNo, const TVirtualValue& given) {
  // A number into a memo is kept as its text, as the engine keeps it in a
  // TEXT column (DBFTwoScansTest.EveryRoadReadsAValueAlike).
  TVirtualValue number;
  const bool isNumber = given.ValueType == vrInteger || given.ValueType == vrFloat;
  if (isNumber) number = VirtualAnsiString(EngineNumberText(given));
  const TVirtualValue& value = isNumber ? number : given;
  if (!VirtualContainsValue(value)) {
    WriteMemoReference(fieldNo, 0, 0);
    return;
  }
  if (!FMemo) FailField(fieldNo, "the table has no open memo file");
  const std::string bytes = ValueBytes(value, FEncoding);
  // An equal value keeps its block (an edit that leaves the memo alone).
  if (!GetFieldNull(fieldNo)) {
    Variant current;
    GetFieldValue(fieldNo, current);
    const std::string old =
        current.IsArray()
            ? std::string(static_cast<const char*>(current.Data()), current.ElementCount())
            : std::string();
    if (current.IsArray() && old == bytes) return;
  }
  int64_t size = 0;
  const uint32_t block = FMemo->Write(value, size);
  WriteMemoReference(fieldNo, block, size);
}

void TDBFDBase::WriteMemoReference(int fieldNo, uint32_t blockNo, int64_t) {
  const int length = FLengths.at(fieldNo);
  std::string bytes(size_t(length), ' ');
  if (blockNo > 0) {
    const std::string digits = UIntToStr(blockNo);
    if (int(digits.size()) > length) FailField(fieldNo, "memo block number does not fit");
    bytes.replace(bytes.size() - digits.size(), digits.size(), digits);
  }
  PutFieldBytes(fieldNo, bytes);
}

bool TDBFDBase::ReadMemo(int fieldNo, int64_t block, int64_t len, std::string& bytes) {
  if (block < 1) return false;
  if (!FMemo) FailField(fieldNo, "the table has no open memo file");
  FMemo->Read(bytes, block, len);
  return true;
}

namespace {
// The significant digits every double reads back from.
constexpr int kDigitsADoubleKeeps = 15;
constexpr uint64_t kTenToTheDigitsADoubleKeeps = 1'000'000'000'000'000;
}  // namespace

void TDBFDBase::SetCommonFieldValue(int fieldNo, char letter, const TVirtualValue& value) {
  const int length = FLengths.at(fieldNo);
  const bool present = VirtualContainsValue(value);
  switch (letter) {
    case 'C': {
      std::string converted;
      std::string_view text;
      if (present) {
        switch (value.ValueType) {
          case vrBlob:
            converted = BlobBytes(value);
            break;
          case vrString:
          case vrAnsiString:
            // Seven-bit text is the same bytes in the table's code page
            // (every DBF code page keeps ASCII) when the process one keeps it.
            if (IsAscii(value.AnsiStrValue) && AnsiKeepsAscii()) {
              text = value.AnsiStrValue;
              break;
            }
            [[fallthrough]];
          case vrWideString:
            converted = ValueBytes(value, FEncoding);
            break;
          default:
            converted = ValueText(value);
        }
        if (text.empty()) text = converted;
      }
      char* field = reinterpret_cast<char*>(FieldData(fieldNo));
      const size_t kept = std::min(text.size(), size_t(length));
      std::copy_n(text.data(), kept, field);
      std::memset(field + kept, ' ', size_t(length) - kept);
      return;
    }
    case 'N':
    case 'F': {
      // A double that the stored text reads as keeps that text: the engine
      // holds a whole number beyond 64 bits or a fraction of more than 15
      // digits as the nearest double, and writing the double back (an edit
      // of another field with UpdateAllFields, UPDATE t SET N = N) would
      // change the stored digits. A number the engine holds exactly takes
      // the double as a new value (StoredNumberReadsAs). A field of at most
      // 15 characters holds no more digits than a double keeps: its value is
      // written back whole.
      if (present && value.ValueType == vrFloat && length > kDigitsADoubleKeeps &&
          StoredNumberReadsAs(fieldNo, value.FloatValue))
        return;
      // Formatted first: a value that does not fit leaves the field as it was.
      char text[kNumberTextRoom];
      const size_t size =
          present ? NumberFieldText(value, length, text, [&] { return GetFieldName(fieldNo); }) : 0;
      char* field = reinterpret_cast<char*>(FieldData(fieldNo));
      std::memset(field, ' ', size_t(length) - size);
      std::memcpy(field + (size_t(length) - size), text, size);
      return;
    }
    case 'D': {
      std::string bytes(size_t(length), ' ');
      if (present) {
        const std::string written = ValueText(value);
        std::string text = written;
        std::erase(text, '-');
        text = Trim(text);
        if (!text.empty() && text.size() < 8) {
          throw EConvertError(
              Format("Field %s: '%s' is not a date of 8 digits", GetFieldName(fieldNo), written));
        }
        // Only digits the read path takes for a real date are written: the
        // date alone, or a date and time whose time is one.
        if (!text.empty() && !(IsDateDigits(std::string_view(text).substr(0, 8)) &&
                               (text.size() == 8 || IsDateAndTimeText(written)))) {
          throw EConvertError(
              Format("Field %s: '%s' is not a valid date", GetFieldName(fieldNo), written));
        }
        if (!text.empty()) bytes.replace(0, 8, text.substr(0, 8));
      }
      PutFieldBytes(fieldNo, bytes);
      return;
    }
    case 'L': {
      char c = ' ';
      if (present) {
        if (value.ValueType == vrInteger) {
          c = value.IntValue != 0 ? 'T' : 'F';
        } else if (value.ValueType == vrFloat) {
          c = value.FloatValue != 0 ? 'T' : 'F';
        } else {
          const std::string text = Trim(ValueText(value));
          if (text == "T" || text == "t" || text == "Y" || text == "y" || text == "1") {
            c = 'T';
          } else if (text == "F" || text == "f" || text == "N" || text == "n" || text == "0") {
            c = 'F';
          } else {
            throw EConvertError(
                Format("Field %s: '%s' is not a logical value", GetFieldName(fieldNo), text));
          }
        }
      }
      PutFieldBytes(fieldNo, std::string(1, c));
      return;
    }
    default:
      if (GetFieldTypeIsMemo(letter)) {
        SetMemoValue(fieldNo, value);
        return;
      }
      throw Exception(Format("Unknown type %s", letter));
  }
}

bool TDBFDBase::GetCommonFieldNull(int fieldNo, char letter) {
  const std::string_view bytes = FieldView(fieldNo);
  switch (letter) {
    case 'C':
      return bytes.find_first_not_of(' ') == std::string_view::npos;
    case 'N':
    case 'F':
      return bytes.empty() || bytes.back() == ' ' ||
             (bytes.back() == '*' && IsNumberFieldOfMarks(bytes));
    case 'D':
      return bytes.empty() || bytes[0] == ' ' || IsDateFieldOfZeros(bytes);
    case 'L':
      return bytes.empty() || bytes[0] == ' ';
    default:
      if (GetFieldTypeIsMemo(letter)) return Trim(bytes).empty();
      throw Exception(Format("Unknown type %s", letter));
  }
}

std::string TDBFDBase::GetFieldAsString(int fieldNo) {
  return TrimBlanksRight(AnsiToUtf8(FieldBytes(fieldNo), FEncoding ? FEncoding : GetACP()));
}

double TDBFDBase::GetFieldAsFloat(int fieldNo) {
  TPlainNumber number;
  if (ScanPlainNumber(FieldView(fieldNo), number)) return PlainNumberValue(number);
  const std::string stored = Trim(FieldBytes(fieldNo));
  if (stored.empty()) return 0;
  std::string text = stored;
  for (char& c : text) {
    if (c == '.') c = FormatSettings().DecimalSeparator;
  }
  long double value = 0;
  if (!TryStrToFloat(text, value)) {
    throw EConvertError(Format("%s: field %s of record %d holds '%s', which is not a number",
                               ExtractFileName(FFileName), GetFieldName(fieldNo), FCurrentRecNo + 1,
                               stored));
  }
  return double(value);
}

namespace {

// A plain number without fraction within 64 bits (every whole number of 64
// bits, -2^63 too) as the integer.
bool PlainNumberExactInteger(const TPlainNumber& number, int64_t& value) {
  constexpr uint64_t kMostPositive = uint64_t(std::numeric_limits<int64_t>::max());
  if (number.FractionDigits > 0 || number.Digits > kMostPositive + (number.Negative ? 1 : 0)) {
    return false;
  }
  value = number.Negative ? int64_t(0 - number.Digits) : int64_t(number.Digits);
  return true;
}

}  // namespace

bool TDBFDBase::GetFieldAsExactInteger(int fieldNo, int64_t& value) const {
  TPlainNumber number;
  return ScanPlainNumber(FieldView(fieldNo), number) && PlainNumberExactInteger(number, value);
}

bool TDBFDBase::StoredNumberReadsAs(int fieldNo, double value) {
  const std::string_view bytes = FieldView(fieldNo);
  if (bytes.empty() || bytes.back() == ' ') return false;
  TPlainNumber number;
  if (ScanPlainNumber(bytes, number)) {
    // The engine holds the stored number exactly, and a double written is
    // a new number, though it rounds to the same double (...678 set to
    // ...680): a whole number of 64 bits of a field without decimals (the
    // engine's integer), and a number of at most 15 significant digits.
    int64_t whole = 0;
    if (GetFieldNumDecimal(fieldNo) == 0 && PlainNumberExactInteger(number, whole)) return false;
    uint64_t significant = number.Digits;
    while (significant != 0 && significant % 10 == 0) significant /= 10;
    if (significant < kTenToTheDigitsADoubleKeeps) return false;
    return PlainNumberValue(number) == value;
  }
  try {
    return GetFieldAsFloat(fieldNo) == value;
  } catch (const Exception&) {
    return false;  // no number a reader takes: the value is written anew
  }
}

bool TDBFDBase::GetCommonNumberForEngine(int fieldNo, bool whole, TEngineFieldValue& value) {
  const std::string_view bytes = FieldView(fieldNo);
  // GetCommonFieldNull of N and F.
  if (bytes.empty() || bytes.back() == ' ' ||
      (bytes.back() == '*' && IsNumberFieldOfMarks(bytes))) {
    value.Kind = TEngineFieldValue::efNull;
    return true;
  }
  TPlainNumber number;
  const bool plain = ScanPlainNumber(bytes, number);
  if (whole) {
    if (!plain || !PlainNumberExactInteger(number, value.Int)) return false;
    value.Kind = TEngineFieldValue::efInteger;
    return true;
  }
  // Other forms of the text (an exponent, a field of marks) as
  // GetFieldAsFloat reads them, raising as it does.
  value.Float = plain ? PlainNumberValue(number) : GetFieldAsFloat(fieldNo);
  value.Kind = TEngineFieldValue::efFloat;
  return true;
}

bool TDBFDBase::GetFieldAsDateText(int fieldNo, char (&text)[10]) const {
  const std::string_view bytes = FieldView(fieldNo);
  if (bytes.size() != 8 ||
      !std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  auto number = [&](size_t at, size_t len) {
    int n = 0;
    for (size_t i = at; i < at + len; ++i) n = n * 10 + (bytes[i] - '0');
    return n;
  };
  // The digits are the date's own zero-padded year, month and day.
  TDateTime date = 0;
  if (!TryEncodeDate(number(0, 4), number(4, 2), number(6, 2), date)) return false;
  std::copy(bytes.begin(), bytes.begin() + 4, text);
  text[4] = '-';
  std::copy(bytes.begin() + 4, bytes.begin() + 6, text + 5);
  text[7] = '-';
  std::copy(bytes.begin() + 6, bytes.end(), text + 8);
  return true;
}

bool TDBFDBase::GetFieldAsSevenBitText(int fieldNo, std::string_view& text) const {
  std::string_view bytes = FieldView(fieldNo);
  while (!bytes.empty() && uint8_t(bytes.back()) <= ' ') bytes.remove_suffix(1);
  if (!std::all_of(bytes.begin(), bytes.end(),
                   [](char c) { return uint8_t(c) >= 0x01 && uint8_t(c) <= 0x7F; })) {
    return false;
  }
  text = bytes;
  return true;
}

void TDBFDBase::GetCommonFieldValue(int fieldNo, char letter, Variant& value) {
  value.Clear();
  switch (letter) {
    case 'C': {
      const std::string bytes = TrimBlanksRight(FieldBytes(fieldNo));
      value = Variant(AnsiToWide(bytes, FEncoding ? FEncoding : GetACP()));
      return;
    }
    case 'N':
    case 'F': {
      // A field without decimals holds whole numbers: those of 64 bits read
      // exactly, not through a double, which rounds beyond 2^53
      // (DBFConditionsTest.WholeNumbersOfSixtyFourBitsAreExact).
      int64_t whole = 0;
      if (GetFieldNumDecimal(fieldNo) == 0 && GetFieldAsExactInteger(fieldNo, whole)) {
        value = Variant(whole);
        return;
      }
      value = Variant(GetFieldAsFloat(fieldNo));
      return;
    }
    case 'D': {
      const std::string text = Trim(FieldBytes(fieldNo));
      if (text.empty() || IsDateFieldOfZeros(text)) {
        value = Variant::FromDateTime(0);
        return;
      }
      int y = 0, m = 0, d = 0;
      auto part = [&](size_t at, size_t len, int& out) {
        const auto res = std::from_chars(text.data() + at, text.data() + at + len, out);
        return text.size() >= at + len && res.ec == std::errc() &&
               res.ptr == text.data() + at + len;
      };
      TDateTime date = 0;
      if (!(part(0, 4, y) && part(4, 2, m) && part(6, 2, d) && TryEncodeDate(y, m, d, date))) {
        FailDateText(fieldNo, text);
      }
      value = Variant::FromDateTime(date);
      return;
    }
    case 'L': {
      const char c = FieldBytes(fieldNo)[0];
      if (c == 'T') value = Variant(true);
      if (c == 'F') value = Variant(false);
      return;
    }
    default:
      if (GetFieldTypeIsMemo(letter)) {
        const std::string text = Trim(FieldBytes(fieldNo));
        if (text.empty()) return;
        int64_t block = 0;
        if (!TryStrToInt64(text, block)) {
          FailField(fieldNo, Format("memo reference '%s' of record %d is not a number", text,
                                    FCurrentRecNo));
        }
        std::string bytes;
        if (ReadMemo(fieldNo, block, 0, bytes)) value = VarByteArrayOf(bytes.data(), bytes.size());
        return;
      }
      throw Exception(Format("Unknown type %s", letter));
  }
}

void TDBFDBase::GetFieldValue(int fieldNo, Variant& value) {
  GetCommonFieldValue(fieldNo, GetFieldType(fieldNo), value);
}

bool TDBFDBase::GetFieldNull(int fieldNo) {
  return GetCommonFieldNull(fieldNo, GetFieldType(fieldNo));
}

void TDBFDBase::SetFieldValue(int fieldNo, TVirtualValue& value, bool) {
  SetCommonFieldValue(fieldNo, GetFieldType(fieldNo), value);
}

// ---- dBase V: B reads as a memo; B, G and O hold no value ----

bool TDBFDBaseV::GetFieldNull(int fieldNo) {
  const char letter = GetFieldType(fieldNo);
  if (letter == 'B' || letter == 'G' || letter == 'O') {
    throw Exception(Format("Unknown type %s", letter));
  }
  return GetCommonFieldNull(fieldNo, letter);
}

void TDBFDBaseV::GetFieldValue(int fieldNo, Variant& value) {
  const char letter = GetFieldType(fieldNo);
  if (letter == 'G' || letter == 'O') throw Exception(Format("Unknown type %s", letter));
  GetCommonFieldValue(fieldNo, letter == 'B' ? 'M' : letter, value);
}

// A null or absent value writes blanks into a B, G or O field, so a table
// with such fields can hold rows; a value is still refused.
void TDBFDBaseV::SetFieldValue(int fieldNo, TVirtualValue& value, bool) {
  const char letter = GetFieldType(fieldNo);
  if (letter == 'B' || letter == 'G' || letter == 'O') {
    if (VirtualContainsValue(value)) throw Exception(Format("Unknown type %s", letter));
    ClearField(fieldNo);
    return;
  }
  SetCommonFieldValue(fieldNo, letter, value);
}

}  // namespace vex
