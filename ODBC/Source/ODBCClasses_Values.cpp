// The value rules of the ODBC provider, one set a library data type: the
// bytes of a parameter buffer row, how a parameter value is written into its
// row and read back from it (output parameters), and how a fetched column
// value goes into a record. The rules of a type sit side by side below; the
// table TypeRules() finds them by the data type (an array, so the fetch loop
// pays an index, not a search). The loops that use them come last:
// TODBCCommand::AllocBindBuffers, WriteParamValues, ReadParamValues and
// TODBCRecordSet::ReadFetchedValue.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "CodePages.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "MemData.h"
#include "NumText.h"
#include "ODBCClasses.h"

namespace vex {

// A fetched value of one field, on its way into the record recBuf: length
// bytes at Source (the record's own slot when NeedCopy is false).
struct TODBCFetchedValue {
  TODBCRecordSet& RecordSet;
  TODBCFieldDesc* Field;
  const uint8_t* Source;
  bool NeedCopy;
  SQLLEN Length;
  void* RecBuf;

  // What the bound buffer holds: a truncated value (indicator above the
  // buffer) is taken as far as the buffer reaches, less the terminator.
  size_t Held(int terminator) const {
    const SQLLEN room = std::max<SQLLEN>(Field->BindFieldSize() - terminator, 0);
    return static_cast<size_t>(std::clamp<SQLLEN>(Length, 0, room));
  }
  std::u16string WideText() const {
    std::u16string text(Held(2) / 2, u'\0');
    std::memcpy(text.data(), Source, text.size() * 2);
    return text;
  }
  char* Slot() const { return TODBCRecordSet::FieldSlot(Field, RecBuf); }
  bool Put(const Variant& value) const {
    RecordSet.PutFieldAsVariant(Field, RecBuf, value, true);
    return true;
  }
  void PutAnsiText(size_t chars) const { RecordSet.PutAnsiText(Field, RecBuf, Source, chars); }
  void AppendToBlob(const void* data, size_t count) const {
    TODBCRecordSet::AppendFetchedBytes(RecordSet.GetBlob(Field, RecBuf), data, count);
  }
  void SetChanged() const { RecordSet.SetChanged(Field, RecBuf, true); }
  int FixedSize() const { return RecordSet.FixedFetchSize(Field); }
};

namespace {

// SQL_LEN_DATA_AT_EXEC(length): a value of that many bytes sent at execution.
SQLLEN LenDataAtExec(int64_t length) { return SQLLEN(-100 - length); }

// Number text with "." as the separator, as ODBC reads and writes it.
TFormatSettings DotSettings() {
  TFormatSettings settings = FormatSettings();
  settings.DecimalSeparator = '.';
  return settings;
}

template <class T>
void Put(uint8_t* slot, const T& value) {
  std::memcpy(slot, &value, sizeof(T));
}
template <class T>
T Get(const uint8_t* slot) {
  T value;
  std::memcpy(&value, slot, sizeof(T));
  return value;
}

// With ConvertEOL, CR LF pairs become LF while copying.
template <class S>
S DropCR(const S& text) {
  S result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) result += text[i];
  return result;
}
// With ConvertEOL, each lone LF becomes CR LF.
template <class S>
S AddCR(const S& text) {
  S result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result += '\r';
    result += text[i];
  }
  return result;
}

// One row of a parameter's buffers.
struct TParamSlot {
  TODBCParamDesc* Param;
  int Row;        // index of the value in the parameter's rows
  uint8_t* Slot;  // the row's buffer; nil when none is sized
  int Size;       // bytes of one buffer row
  SQLLEN* Indicator;

  // What a read finds in the row: the driver's indicator may exceed the
  // buffer (a truncated value) or be SQL_NO_TOTAL; never past what was bound
  // (see OdbcCommandTest.TruncatedOutParamStaysInBuffer).
  size_t Held(int terminator) const {
    const SQLLEN room = std::max<SQLLEN>(Size - terminator, 0);
    return static_cast<size_t>(*Indicator < 0 || *Indicator > room ? room : *Indicator);
  }
  const char* Chars() const { return reinterpret_cast<const char*>(Slot); }
  void WriteBytes(const void* data, size_t count) const {
    const size_t n = std::min(count, static_cast<size_t>(std::max(Size, 0)));
    std::memcpy(Slot, data, n);
    *Indicator = static_cast<SQLLEN>(n);
  }
  void WriteAnsi(AnsiString text) const {
    if (Param->GetConvertEOL()) text = DropCR(text);
    WriteBytes(text.data(), text.size());
  }
};

// What writing the rows tells the binding.
struct TParamWrite {
  bool IsInput;
  bool DataAtExec;
  int Precision;
  int Scale;
};

struct TTypeRules {
  // Bytes of one parameter buffer row for a parameter of size (or longest
  // value) size.
  int (*BufferSize)(int size);
  // A value that is not NULL into its row.
  void (*WriteParam)(const TParamSlot& p, const Variant& value, TParamWrite& w);
  // An output value that is not NULL from its row; false when it went
  // elsewhere than into value (a blob).
  bool (*ReadParam)(const TParamSlot& p, Variant& value);
  // A fetched value that is not NULL into the record; false when it is
  // taken as NULL.
  bool (*ReadFetched)(const TODBCFetchedValue& v);
  // Blob, memo and wide memo: written by WriteLongParam, values and not only
  // slots (they may go as data at execution).
  bool Long;
};

// ---- Types without parameters of their own ----

int NoBufferSize(int) { throw Exception(SDataTypeNotSupported); }
void NoWriteParam(const TParamSlot&, const Variant&, TParamWrite&) {
  throw Exception(SDataTypeNotSupported);
}
bool NoReadParam(const TParamSlot&, Variant&) { throw Exception(SDataTypeNotSupported); }
// The driver wrote the value in the record's layout: copied when it was
// fetched elsewhere.
bool CopyFetched(const TODBCFetchedValue& v) {
  if (v.NeedCopy)
    std::memcpy(v.Slot(), v.Source, static_cast<size_t>(std::min(v.Field->Size(), v.FixedSize())));
  return true;
}

template <int N>
int FixedSize(int) {
  return N;
}

// ---- dtAStr, dtChar: ANSI text, bound and fetched as UTF-16 ----
// (see TODBCCommand::GetCDataType and the record set)

int AnsiBufferSize(int size) { return size + 1; }
int AnsiAsWideBufferSize(int size) { return 2 * size + 2; }
void WriteAnsiParam(const TParamSlot& p, const Variant& value, TParamWrite&) {
  AnsiString text = value.ToAnsiString();
  if (p.Param->GetConvertEOL()) text = DropCR(text);
  const std::u16string wide = AnsiToWide(text);
  const size_t n = std::min(wide.size(), static_cast<size_t>(p.Size / 2));
  std::memcpy(p.Slot, wide.data(), n * 2);
  *p.Indicator = static_cast<SQLLEN>(n * 2);
}
bool ReadAnsiParam(const TParamSlot& p, Variant& value) {
  std::u16string wide(p.Held(2) / 2, u'\0');
  std::memcpy(wide.data(), p.Slot, wide.size() * 2);
  AnsiString text = WideToAnsi(wide);
  if (p.Param->GetConvertEOL()) text = AddCR(text);
  value = Variant::FromAnsi(std::move(text));
  return true;
}
// Always through the fetch buffer (a converted field).
bool ReadAnsiFetched(const TODBCFetchedValue& v) {
  v.PutAnsiText(v.Held(2) / 2);
  return true;
}

// ---- dtWStr, dtWideChar: UTF-16 text ----

int WideBufferSize(int size) { return 2 * size + 2; }
void WriteWideParam(const TParamSlot& p, const Variant& value, TParamWrite&) {
  std::u16string text = value.ToUnicodeString();
  if (p.Param->GetConvertEOL()) text = DropCR(text);
  const size_t n = std::min(text.size(), static_cast<size_t>(p.Size / 2));
  std::memcpy(p.Slot, text.data(), n * 2);
  *p.Indicator = static_cast<SQLLEN>(n * 2);
}
bool ReadWideParam(const TParamSlot& p, Variant& value) {
  const size_t bytes = p.Held(2);
  std::u16string text(bytes / 2, u'\0');
  std::memcpy(text.data(), p.Slot, bytes / 2 * 2);
  if (p.Param->GetConvertEOL()) text = AddCR(text);
  value = Variant(text);
  return true;
}
bool ReadWideFetched(const TODBCFetchedValue& v) {
  char* slot = v.Slot();
  const size_t n = v.Held(2) & ~size_t{1};
  if (v.NeedCopy) std::memcpy(slot, v.Source, n);
  slot[n] = 0;
  slot[n + 1] = 0;
  return true;
}

// ---- dtExtAStr, dtExtWStr: text of the string heap (fetched only) ----

bool ReadExtStringFetched(const TODBCFetchedValue& v) { return v.Put(Variant(v.WideText())); }

// ---- dtGuid: text in braces ----

void WriteGuidParam(const TParamSlot& p, const Variant& value, TParamWrite&) {
  p.WriteAnsi(value.ToAnsiString());
}
std::string Braced(std::string text) {
  if (text.empty() || text[0] != '{') text = "{" + text + "}";
  return text;
}
bool ReadGuidParam(const TParamSlot& p, Variant& value) {
  value = Variant::FromAnsi(Braced(std::string(p.Chars(), p.Held(1))));
  return true;
}
bool ReadGuidFetched(const TODBCFetchedValue& v) {
  std::string text = Braced(std::string(reinterpret_cast<const char*>(v.Source), v.Held(1)));
  if (text.size() > 38) text.resize(38);
  return v.Put(Variant(Utf8ToUtf16(text)));
}

// ---- Integers: the C type of the library type's width ----

template <class T, T (Variant::*To)(const TFormatSettings&) const>
void WriteIntegerParam(const TParamSlot& p, const Variant& value, TParamWrite&) {
  Put<T>(p.Slot, (value.*To)(FormatSettings()));
  *p.Indicator = sizeof(T);
}
template <class T>
bool ReadIntegerParam(const TParamSlot& p, Variant& value) {
  value = Get<T>(p.Slot);
  return true;
}

// ---- dtSingle, dtFloat: a double ----

void WriteDoubleParam(const TParamSlot& p, const Variant& value, TParamWrite&) {
  Put<double>(p.Slot, value.ToDouble());
  *p.Indicator = 8;
}
bool ReadDoubleParam(const TParamSlot& p, Variant& value) {
  value = Get<double>(p.Slot);
  return true;
}
// dtSingle holds other than the driver's double.
bool ReadDoubleFetched(const TODBCFetchedValue& v) {
  double value;
  std::memcpy(&value, v.Source, sizeof(value));
  return v.Put(Variant(value));
}

// ---- dtBCD, dtFMTBCD: number text with "." ----

// Text that is no number reads as NULL.
template <class T, bool (*TryStrTo)(std::string_view, T&, const TFormatSettings&)>
bool ReadDecimalParam(const TParamSlot& p, Variant& value) {
  T number;
  value = TryStrTo(std::string_view(p.Chars(), p.Held(1)), number, DotSettings()) ? Variant(number)
                                                                                  : Variant::Null();
  return true;
}
template <class T, bool (*TryStrTo)(std::string_view, T&, const TFormatSettings&)>
bool ReadDecimalFetched(const TODBCFetchedValue& v) {
  const std::string_view text(reinterpret_cast<const char*>(v.Source), v.Held(1));
  T number;
  return !text.empty() && TryStrTo(text, number, DotSettings()) && v.Put(Variant(number));
}

// A BCD field shows four places: a value of more is shown rounded, and its
// field says so (an update then neither writes it back nor searches by it).
bool ReadBCDFetched(const TODBCFetchedValue& v) {
  const std::string_view text(reinterpret_cast<const char*>(v.Source), v.Held(1));
  bool rounded = false;
  const size_t point = text.find('.');
  if (point != std::string_view::npos)
    for (size_t i = point + 5; i < text.size() && text[i] >= '0' && text[i] <= '9' && !rounded; ++i)
      rounded = text[i] != '0';
  if (!ReadDecimalFetched<Currency, &TryStrToCurr>(v)) return false;
  if (rounded) v.Field->SetReadRounded(true);
  return true;
}

void WriteBCDParam(const TParamSlot& p, const Variant& value, TParamWrite&) {
  p.WriteAnsi(CurrToStr(value.ToCurrency(), DotSettings()));
}
void WriteFMTBCDParam(const TParamSlot& p, const Variant& value, TParamWrite& w) {
  const TBcd bcd = value.ToBcd();
  w.Precision = bcd.Precision;
  w.Scale = bcd.SignSpecialPlaces & 0x3F;
  p.WriteAnsi(BcdToStr(bcd, DotSettings()));
}

// ---- dtDate: SQL_DATE_STRUCT ----

void WriteDateParam(const TParamSlot& p, const Variant& value, TParamWrite&) {
  int y, m, d;
  DecodeDate(value.ToDateTime(), y, m, d);
  const SQL_DATE_STRUCT date{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                             static_cast<SQLUSMALLINT>(d)};
  Put(p.Slot, date);
  *p.Indicator = sizeof(date);
}
bool ReadDateParam(const TParamSlot& p, Variant& value) {
  const auto d = Get<SQL_DATE_STRUCT>(p.Slot);
  TDateTime result = 0;
  value = TryEncodeDate(d.year, d.month, d.day, result) ? Variant::FromDateTime(result)
                                                        : Variant::FromDateTime(0);
  return true;
}
bool ReadDateFetched(const TODBCFetchedValue& v) {
  const auto date = Get<SQL_DATE_STRUCT>(v.Source);
  TDateTime result = 0;
  return TryEncodeDate(date.year, date.month, date.day, result) &&
         v.Put(Variant::FromDateTime(result));
}

// ---- dtTime: text "hh:mm:ss[.fff]" ----
// ODBC's time structure has no fraction of a second, and neither driver
// offers one that has: a time goes both ways as text, so its milliseconds
// stay (a PostgreSQL time(3) '01:02:03.456', a SQLite text of the same).

// "hh:mm:ss", and ".zzz" when the milliseconds are not 0 (a whole second
// writes the text it did as a time structure).
std::string TimeText(TDateTime value) {
  int h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  char text[16];
  const int length = ms != 0 ? std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", h, n, s, ms)
                             : std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, n, s);
  return std::string(text, static_cast<size_t>(length));
}

// A driver's text of a time: h[h]:m[m][:s[s][.digits]], after blanks or a
// date ("yyyy-mm-dd " or "yyyy-mm-ddT"); what follows (blanks, a zone) is
// left out, as the SQLite driver's own time conversion leaves it. The
// fraction is cut to milliseconds, as a time stamp's is. False for text that
// is no time.
bool ParseTimeText(std::string_view text, int& h, int& n, int& s, int& ms) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const size_t date = text.substr(0, colon).find_last_of(" T");
  size_t at = date == std::string_view::npos ? 0 : date + 1;
  while (at < text.size() && text[at] == ' ') ++at;
  auto digit = [&] { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  auto number = [&](int& value) {
    value = 0;
    const size_t start = at;
    for (; digit() && at - start < 2; ++at) value = value * 10 + (text[at] - '0');
    return at > start;
  };
  s = ms = 0;
  if (!number(h) || at >= text.size() || text[at++] != ':' || !number(n)) return false;
  if (at < text.size() && text[at] == ':') {
    ++at;
    if (!number(s)) return false;
    if (at < text.size() && text[at] == '.') {
      ++at;
      for (int scale = 100; digit(); ++at, scale /= 10) ms += (text[at] - '0') * scale;
    }
  }
  return true;
}

// Text that is no time is NULL; a time that does not encode (24:00:00) is 0.
bool TimeOfText(std::string_view text, TDateTime& value) {
  int h, n, s, ms;
  if (!ParseTimeText(text, h, n, s, ms)) return false;
  if (!TryEncodeTime(h, n, s, ms, value)) value = 0;
  return true;
}

void WriteTimeParam(const TParamSlot& p, const Variant& value, TParamWrite&) {
  const std::string text = TimeText(value.ToDateTime());
  p.WriteBytes(text.data(), text.size());
}
bool ReadTimeParam(const TParamSlot& p, Variant& value) {
  TDateTime time = 0;
  value =
      Variant::FromDateTime(TimeOfText(std::string_view(p.Chars(), p.Held(1)), time) ? time : 0);
  return true;
}
bool ReadTimeFetched(const TODBCFetchedValue& v) {
  TDateTime time = 0;
  return TimeOfText(std::string_view(reinterpret_cast<const char*>(v.Source), v.Held(1)), time) &&
         v.Put(Variant::FromDateTime(time));
}

// ---- dtDateTime, dtSQLTimeStamp: SQL_TIMESTAMP_STRUCT (fraction in ns) ----

void WriteTimeStampParam(const TParamSlot& p, const Variant& value, TParamWrite&) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(value.ToDateTime(), y, m, d, h, n, s, ms);
  SQL_TIMESTAMP_STRUCT stamp{static_cast<SQLSMALLINT>(y),
                             static_cast<SQLUSMALLINT>(m),
                             static_cast<SQLUSMALLINT>(d),
                             static_cast<SQLUSMALLINT>(h),
                             static_cast<SQLUSMALLINT>(n),
                             static_cast<SQLUSMALLINT>(s),
                             p.Param->EnableMSec() ? static_cast<SQLUINTEGER>(ms) * 1000000u : 0u};
  Put(p.Slot, stamp);
  *p.Indicator = sizeof(stamp);
}
int StampMilliseconds(const SQL_TIMESTAMP_STRUCT& s) {
  return static_cast<int>(s.fraction / 1000000u) % 1000;
}
bool ReadTimeStampParam(const TParamSlot& p, Variant& value) {
  const auto s = Get<SQL_TIMESTAMP_STRUCT>(p.Slot);
  TDateTime date = 0, time = 0;
  if (TryEncodeDate(s.year, s.month, s.day, date) &&
      TryEncodeTime(s.hour, s.minute, s.second, StampMilliseconds(s), time))
    value = Variant::FromDateTime(date >= 0 ? date + time : date - time);
  else
    value = Variant::FromDateTime(0);
  return true;
}
// An invalid date is NULL; an invalid time is midnight.
bool ReadTimeStampFetched(const TODBCFetchedValue& v) {
  const auto stamp = Get<SQL_TIMESTAMP_STRUCT>(v.Source);
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(stamp.year, stamp.month, stamp.day, date)) return false;
  TryEncodeTime(stamp.hour, stamp.minute, stamp.second, StampMilliseconds(stamp), time);
  const TDateTime value = date >= 0 ? date + time : date - time;
  if (v.Field->DataType() == dtSQLTimeStamp) return v.Put(Variant::FromDateTime(value));
  // What the storage makes of a date-time variant, without the variant.
  TODBCRecordSet::PutDateToBuf(v.Slot(), &value, false, dfDateTime);
  v.SetChanged();
  return true;
}

// ---- dtBool: a 16-bit 0 or 1 ----

void WriteBoolParam(const TParamSlot& p, const Variant& value, TParamWrite&) {
  Put<int16_t>(p.Slot, static_cast<int16_t>(value.ToBoolean() ? 1 : 0));
  *p.Indicator = 2;
}
bool ReadBoolParam(const TParamSlot& p, Variant& value) {
  value = Get<int16_t>(p.Slot) != 0;
  return true;
}
bool ReadBoolFetched(const TODBCFetchedValue& v) {
  return v.Put(Variant(Get<int16_t>(v.Source) != 0));
}

// ---- dtBytes, dtVarBytes, dtExtVarBytes: bytes ----

void WriteBytesParam(const TParamSlot& p, const Variant& value, TParamWrite&) {
  if (value.IsArray())
    p.WriteBytes(value.Data(), value.ElementCount() * value.ElementSize());
  else
    p.WriteAnsi(value.ToAnsiString());
}
bool ReadBytesParam(const TParamSlot& p, Variant& value) {
  value = VarByteArrayOf(p.Slot, p.Held(0));
  return true;
}
// Fixed-length bytes: a shorter value is padded with zeros; a longer one (a
// driver may describe a blob of any length as fixed bytes) has no room in
// the record and is refused rather than cut.
bool ReadFixedBytesFetched(const TODBCFetchedValue& v) {
  const size_t room = static_cast<size_t>(std::max(v.Field->Size(), 0));
  if (v.Length > static_cast<SQLLEN>(room))
    throw Exception("Value of field \"" + v.Field->Name() + "\" is longer than its " +
                    std::to_string(room) + " bytes (" + std::to_string(v.Length) + ")");
  char* slot = v.Slot();
  const size_t n = std::min(v.Held(0), room);
  if (v.NeedCopy) std::memcpy(slot, v.Source, n);
  std::memset(slot + n, 0, room - n);
  return true;
}
bool ReadVarBytesFetched(const TODBCFetchedValue& v) {
  return v.Put(VarByteArrayOf(v.Source, v.Held(0)));
}

// ---- dtBlob, dtMemo, dtWideMemo: long values ----

// Values sent at execution announce their length: the SQLite driver
// otherwise keeps only as many bytes as the bound buffer holds (one
// character; OdbcServicesDb.LoaderLoadsTenThousandRowsOfEveryType).
void WriteLongParam(const TParamSlot& p, TParamWrite& w) {
  TBlob* blob = p.Param->GetBlob(p.Row);
  const int blobSize = blob ? blob->Size() : 1;
  // A blob of no bytes is NULL only when it says so: an empty text stays
  // an empty text.
  if (blob && blobSize == 0 && blob->IsNull()) {
    *p.Indicator = SQL_NULL_DATA;
  } else if (w.IsInput && blob) {
    *p.Indicator =
        LenDataAtExec(p.Param->GetDataType() == dtMemo
                          ? int64_t(InputMemoText(Variant(), blob).size() * sizeof(char16_t))
                          : int64_t(blob->Size()));
    w.DataAtExec = true;
  } else if (!blob && !p.Param->GetItemValue(p.Row).IsClear() && w.IsInput) {
    // A scalar value for a long parameter goes as data at execution too.
    const Variant value = p.Param->GetItemValue(p.Row);
    const int64_t bytes = value.IsArray() ? int64_t(value.ElementCount() * value.ElementSize())
                          : p.Param->GetDataType() == dtWideMemo || p.Param->GetDataType() == dtMemo
                              ? int64_t(value.ToUnicodeString().size() * sizeof(char16_t))
                              : int64_t(value.ToAnsiString().size());
    *p.Indicator = LenDataAtExec(bytes);
    w.DataAtExec = true;
  } else if (!blob) {
    if (p.Param->GetItemValue(p.Row).IsClear())
      *p.Indicator = SQL_NULL_DATA;
    else
      throw Exception(SCannotConvertType);
  } else {
    *p.Indicator = blobSize;
  }
}
// The blob was bound as the buffer: only its length is set.
bool ReadLongParam(const TParamSlot& p, Variant&) {
  TBlob* blob = p.Param->GetBlob(p.Row);
  if (blob && blob->FirstPiece()) {
    PPieceHeader piece = blob->FirstPiece();
    const SQLLEN indicator = *p.Indicator;
    piece->Used =
        static_cast<int32_t>(indicator < 0 || indicator > piece->Size ? piece->Size : indicator);
  }
  return false;
}
bool ReadBlobFetched(const TODBCFetchedValue& v) {
  v.AppendToBlob(v.Source, v.Held(0));
  return true;
}
bool ReadMemoFetched(const TODBCFetchedValue& v) {
  const AnsiString text = WideToAnsi(v.WideText());
  v.AppendToBlob(text.data(), text.size());
  return true;
}
bool ReadWideMemoFetched(const TODBCFetchedValue& v) {
  v.AppendToBlob(v.Source, v.Held(2) & ~size_t{1});
  return true;
}

// An integer type: its C type's width, as the driver writes it.
template <class T, T (Variant::*To)(const TFormatSettings&) const>
constexpr TTypeRules IntegerRules() {
  return {&FixedSize<sizeof(T)>, &WriteIntegerParam<T, To>, &ReadIntegerParam<T>, &CopyFetched,
          false};
}

// The rules of each data type, indexed by the type.
const TTypeRules& TypeRules(Word dataType) {
  static constexpr TTypeRules kNone{&NoBufferSize, &NoWriteParam, &NoReadParam, &CopyFetched,
                                    false};
  static constexpr auto kRules = [] {
    std::array<TTypeRules, dtXML + 1> rules{};
    rules.fill(kNone);
    const TTypeRules ansi{&AnsiAsWideBufferSize, &WriteAnsiParam, &ReadAnsiParam, &ReadAnsiFetched,
                          false};
    const TTypeRules wide{&WideBufferSize, &WriteWideParam, &ReadWideParam, &ReadWideFetched,
                          false};
    rules[dtAStr] = rules[dtChar] = ansi;
    rules[dtWStr] = rules[dtWideChar] = wide;
    rules[dtExtAStr] = rules[dtExtWStr] = {&NoBufferSize, &NoWriteParam, &NoReadParam,
                                           &ReadExtStringFetched, false};
    rules[dtGuid] = {&FixedSize<38>, &WriteGuidParam, &ReadGuidParam, &ReadGuidFetched, false};
    rules[dtInt8] = IntegerRules<int8_t, &Variant::ToInt8>();
    rules[dtUInt8] = IntegerRules<uint8_t, &Variant::ToUInt8>();
    rules[dtInt16] = IntegerRules<int16_t, &Variant::ToInt16>();
    rules[dtUInt16] = IntegerRules<uint16_t, &Variant::ToUInt16>();
    rules[dtInt32] = IntegerRules<int32_t, &Variant::ToInt32>();
    rules[dtUInt32] = IntegerRules<uint32_t, &Variant::ToUInt32>();
    rules[dtInt64] = IntegerRules<int64_t, &Variant::ToInt64>();
    rules[dtUInt64] = IntegerRules<uint64_t, &Variant::ToUInt64>();
    rules[dtSingle] = {&FixedSize<8>, &WriteDoubleParam, &ReadDoubleParam, &ReadDoubleFetched,
                       false};
    rules[dtFloat] = {&FixedSize<8>, &WriteDoubleParam, &ReadDoubleParam, &CopyFetched, false};
    rules[dtBCD] = {&FixedSize<255>, &WriteBCDParam, &ReadDecimalParam<Currency, &TryStrToCurr>,
                    &ReadBCDFetched, false};
    // Currency as exact text, as BCD: a double misses the ends of its range.
    rules[dtCurrency] = rules[dtBCD];
    rules[dtFMTBCD] = {&FixedSize<255>, &WriteFMTBCDParam, &ReadDecimalParam<TBcd, &TryStrToBcd>,
                       &ReadDecimalFetched<TBcd, &TryStrToBcd>, false};
    rules[dtDate] = {&FixedSize<6>, &WriteDateParam, &ReadDateParam, &ReadDateFetched, false};
    rules[dtTime] = {&FixedSize<kODBCTimeTextSize>, &WriteTimeParam, &ReadTimeParam,
                     &ReadTimeFetched, false};
    rules[dtDateTime] = rules[dtSQLTimeStamp] = {&FixedSize<16>, &WriteTimeStampParam,
                                                 &ReadTimeStampParam, &ReadTimeStampFetched, false};
    rules[dtBool] = {&FixedSize<2>, &WriteBoolParam, &ReadBoolParam, &ReadBoolFetched, false};
    rules[dtBytes] = {&AnsiBufferSize, &WriteBytesParam, &ReadBytesParam, &ReadFixedBytesFetched,
                      false};
    rules[dtVarBytes] = {&AnsiBufferSize, &WriteBytesParam, &ReadBytesParam, &ReadVarBytesFetched,
                         false};
    rules[dtExtVarBytes] = {&NoBufferSize, &NoWriteParam, &NoReadParam, &ReadVarBytesFetched,
                            false};
    rules[dtBlob] = {&FixedSize<1>, &NoWriteParam, &ReadLongParam, &ReadBlobFetched, true};
    rules[dtMemo] = {&FixedSize<1>, &NoWriteParam, &ReadLongParam, &ReadMemoFetched, true};
    rules[dtWideMemo] = {&FixedSize<2>, &NoWriteParam, &ReadLongParam, &ReadWideMemoFetched, true};
    return rules;
  }();
  return dataType < kRules.size() ? kRules[dataType] : kNone;
}

}  // namespace

std::u16string InputMemoText(const Variant& value, TSharedObject* object) {
  if (object) {
    auto* blob = dynamic_cast<TBlob*>(object);
    if (!blob) throw Exception(SCannotConvertType);
    return blob->IsUnicode() ? blob->AsWideString() : AnsiToWide(blob->AsAnsiString());
  }
  return value.ToUnicodeString();
}

// ---------------------------------------------------------------------------
// Parameter buffers

void TODBCCommand::AllocBindBuffers(TODBCParamDesc* param, int rows, int valueLength) {
  rows = std::max(rows, 1);
  // A batch larger than the buffers regrows them (see
  // OdbcCommandTest.PreparedInsertBatches).
  if (param->FIndicator.size() < static_cast<size_t>(rows))
    param->FIndicator.assign(static_cast<size_t>(rows), SQL_NULL_DATA);
  // A parameter whose size is unset holds its longest value: sized by the
  // size alone, a buffer of one character cut every text to its first
  // (OdbcUnsizedParamTest). A longer value later sizes the buffer again.
  if (valueLength > 0 && param->FBufferSize >= 0) {
    const bool wide = param->GetDataType() == dtWStr || param->GetDataType() == dtWideChar;
    if (param->FBufferSize < (wide ? 2 * valueLength + 2 : valueLength + 1))
      param->FBufferSize = -1;
  }
  if (param->FBufferSize < 0 && param->GetDataType() != dtUnknown) {
    param->FBufferSize =
        TypeRules(param->GetDataType()).BufferSize(std::max(param->GetSize(), valueLength));
    param->FBuffer.clear();
  }
  if (param->FBufferSize > 0) {
    const size_t bytes = static_cast<size_t>(param->FBufferSize) * static_cast<size_t>(rows);
    if (param->FBuffer.size() < bytes) param->FBuffer.resize(bytes, 0);
  }
}

void TODBCCommand::WriteParamValues(TODBCParamDesc* param, int rows, int offset, int& precision,
                                    int& scale, bool& dataAtExec, bool isInput) {
  rows = std::max(rows, 1);
  const TTypeRules& rules = TypeRules(param->GetDataType());
  const int size = param->FBufferSize;
  TParamWrite write{isInput, false, precision, scale};
  for (int r = 0; r < rows; ++r) {
    const TParamSlot p{param, offset + r,
                       size > 0 ? param->FBuffer.data() + static_cast<size_t>(r) * size : nullptr,
                       size, &param->FIndicator[static_cast<size_t>(r)]};
    if (rules.Long) {
      WriteLongParam(p, write);
      continue;
    }
    const Variant value = param->GetItemValue(p.Row);
    if (value.IsClear() || (value.IsStr() && !FConnection->IsEmptyStringAllowed() &&
                            value.ToUnicodeString().empty())) {
      *p.Indicator = SQL_NULL_DATA;
      continue;
    }
    rules.WriteParam(p, value, write);
  }
  precision = write.Precision;
  scale = write.Scale;
  dataAtExec = write.DataAtExec;
}

void TODBCCommand::ReadParamValues(TODBCParamDesc* param, int rows) {
  const TTypeRules& rules = TypeRules(param->GetDataType());
  const int size = param->FBufferSize;
  for (int r = 0; r < rows && static_cast<size_t>(r) < param->FIndicator.size(); ++r) {
    const int row = FBatchOffset + r;
    if (param->FIndicator[static_cast<size_t>(r)] == SQL_NULL_DATA) {
      if (param->IsObjectValue()) {
        if (TBlob* blob = param->GetBlob(row)) blob->Clear();
      } else {
        param->SetItemValue(row, Variant::Null());
      }
      continue;
    }
    const TParamSlot p{param, row,
                       size > 0 && !param->FBuffer.empty()
                           ? param->FBuffer.data() + static_cast<size_t>(r) * size
                           : nullptr,
                       size, &param->FIndicator[static_cast<size_t>(r)]};
    Variant value;
    if (rules.ReadParam(p, value)) param->SetItemValue(row, value);
  }
}

// ---------------------------------------------------------------------------
// Fetched values

bool TODBCRecordSet::ReadFetchedValue(TODBCFieldDesc* field, const uint8_t* source, bool needCopy,
                                      SQLLEN length, void* recBuf) {
  return TypeRules(field->DataType())
      .ReadFetched(TODBCFetchedValue{*this, field, source, needCopy, length, recBuf});
}

}  // namespace vex
