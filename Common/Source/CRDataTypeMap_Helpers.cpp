// The shared writers and fitters of the value converters, and the copy
// converters.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "CRDataTypeMap.h"
#include "CRFunctions.h"
#include "DateUtils.h"
#include "MemUtils.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Supplies the low-level steps the value converters are built from: writing text and bytes into a
// record or a string heap, fitting numbers to narrower types and decimal scales, and parsing
// booleans and dates. The writers share one pattern: measure the source after its offset, let
// FitToRoom decide how much may go, then write and report the new length. Lengths are passed by
// reference, carrying capacity or total size in and the resulting size out. With ignoreErrors off,
// a value that does not fit leaves the destination as it was; with it on, a cut or clamped value
// is stored and the error status still returned.
void* At(void* base, size_t bytes) { return static_cast<char*>(base) + bytes; }

// Copies the pointer out with memcpy because a slot inside a record need not be aligned for a
// pointer.
void* ReadSlotPointer(const void* slot) {
  void* p;
  std::memcpy(&p, slot, sizeof p);
  return p;
}

void WriteSlotPointer(void* slot, void* p) { std::memcpy(slot, &p, sizeof p); }

// Counts characters up to the terminator, and a null text counts as empty. For char16_t these are
// code units, so a surrogate pair counts as two.
template <class TChar>
int TextLength(const TChar* text) {
  int n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  return n;
}

// The writers' common step: measures the source, decides how much is
// written. False when nothing may be written (status already set).
bool FitToRoom(int sourceLen, int destOffset, int destLen, bool ignoreErrors,
               TConvertStatus truncated, TConvertStatus& status, int& count) {
  // With destLen 10 and destOffset 4 the room is 6: a source of 8 gives the truncated status and,
  // when errors are ignored, a count of 6. An offset past destLen gives room 0 rather than a
  // negative count.
  const int room = std::max(destLen - destOffset, 0);
  status = csSuccess;
  count = sourceLen;
  if (sourceLen > room) {
    status = truncated;
    if (!ignoreErrors) return false;
    count = room;
  }
  return true;
}

// destLen comes in as the capacity in characters without the terminator, so the slot must hold
// destLen + 1 of them. It goes out as prefix plus copied characters. sourceLen reports what the
// source had to offer, even when less was written, which lets a caller see how much was lost.
template <class TChar>
TConvertStatus WriteInRecordText(const TChar* text, int textLength, int sourceOffset,
                                 int& sourceLen, void* dest, int destOffset, int& destLen,
                                 bool ignoreErrors) {
  sourceLen = std::max(textLength - sourceOffset, 0);
  TConvertStatus status;
  int count;
  if (!FitToRoom(sourceLen, destOffset, destLen, ignoreErrors, csStringTruncated, status, count))
    return status;
  TChar* d = static_cast<TChar*>(dest) + destOffset;
  // The count test keeps memcpy away from a null text and from an offset past the end of the text,
  // both of which give a count of 0.
  if (count > 0) std::memcpy(d, text + sourceOffset, static_cast<size_t>(count) * sizeof(TChar));
  d[count] = 0;
  destLen = destOffset + count;
  return status;
}

// The slot holds a pointer to a heap buffer that is replaced, not extended: allocate, take over
// the first destOffset characters, release the old buffer, append the new part, store the pointer.
// A refusal by FitToRoom comes before the allocation, so the old buffer then stays in place.
template <class TChar>
TConvertStatus WriteHeapText(TStringHeap* heap, const TChar* text, int textLength, int sourceOffset,
                             int& sourceLen, void* dest, int destOffset, int& destLen,
                             bool ignoreErrors) {
  sourceLen = std::max(textLength - sourceOffset, 0);
  TConvertStatus status;
  int count;
  if (!FitToRoom(sourceLen, destOffset, destLen, ignoreErrors, csStringTruncated, status, count))
    return status;
  const size_t kept = static_cast<size_t>(destOffset) * sizeof(TChar);
  // The heap counts bytes: a destOffset of 2 and a count of 3 in char16_t ask for (2 + 3 + 1) * 2
  // = 12, terminator included.
  auto* buf =
      static_cast<TChar*>(heap->NewBuf(static_cast<int>((destOffset + count + 1) * sizeof(TChar))));
  // The kept prefix comes from the old buffer as far as it reaches.
  size_t copied = 0;
  if (void* old = ReadSlotPointer(dest)) {
    copied = std::min(kept, static_cast<size_t>(std::max(TStringHeap::BufSize(old), 0)));
    if (copied > 0) std::memcpy(buf, old, copied);
    // Released only after its prefix has been copied. The source text must not lie in this buffer,
    // because it is read further down.
    heap->DisposeBuf(old);
  }
  // Fills the part of the prefix the old buffer could not supply, for example when the slot was
  // null, so no uninitialized characters end up before the new text.
  if (kept > copied) std::memset(reinterpret_cast<char*>(buf) + copied, 0, kept - copied);
  if (count > 0)
    std::memcpy(buf + destOffset, text + sourceOffset, static_cast<size_t>(count) * sizeof(TChar));
  buf[destOffset + count] = 0;
  WriteSlotPointer(dest, buf);
  destLen = destOffset + count;
  return status;
}

// Callers pass bounds with low <= 0 <= high, so the sign of an out-of-range value tells which
// bound it crossed: for uint8_t, 300 becomes 255 and -5 becomes 0. Without ignoreErrors dest is
// not written.
template <class TInt>
TConvertStatus FitInt64(int64_t value, int64_t low, int64_t high, void* dest, bool ignoreErrors) {
  if (value >= low && value <= high) {
    const TInt v = static_cast<TInt>(value);
    std::memcpy(dest, &v, sizeof v);
    return csSuccess;
  }
  if (ignoreErrors) {
    const TInt v = static_cast<TInt>(value >= 0 ? high : low);
    std::memcpy(dest, &v, sizeof v);
  }
  return csValueOutOfRange;
}

TConvertStatus CopyBytes(TConvertInfo& convertInfo, size_t size) {
  std::memcpy(convertInfo.Dest, convertInfo.Source, size);
  return csSuccess;
}

// A per-call copy of the unit's format record set up for one date pattern.
TFormatSettings SettingsForDateFormat(std::string_view format) {
  // Working on a copy keeps the separators and patterns set here from leaking into later
  // conversions.
  TFormatSettings settings = DataConverterFormatSettings();
  // The pattern yyyy-mm-dd selects '-'; a pattern without a hyphen, such as dd.mm.yyyy, selects
  // '.'.
  settings.DateSeparator = format.find('-') != std::string_view::npos ? '-' : '.';
  settings.DecimalSeparator = '.';
  return settings;
}

// The date-time of a text: with the process settings when format is empty,
// otherwise with the settings of the format and format as the pattern that
// `pattern` names (the short date or the long time).
bool ParseWithFormat(std::string_view value, std::string_view format,
                     std::string TFormatSettings::*pattern, TDateTime& parsed) {
  if (format.empty()) return TryStrToDateTime(Trim(value), parsed, FormatSettings());
  TFormatSettings settings = SettingsForDateFormat(format);
  // Only the chosen pattern is replaced; the other one keeps the value from the unit's format
  // record.
  settings.*pattern = std::string(format);
  return TryStrToDateTime(Trim(value), parsed, settings);
}

bool EndsWithText(std::string_view text, std::string_view suffix) {
  // The size test has to come first, since the subtraction would wrap around for a text shorter
  // than the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// ---- Text ----

TConvertStatus TConverterHelpers::WriteAStr(const char* text, int sourceOffset, int& sourceLen,
                                            void* dest, int destOffset, int& destLen,
                                            bool ignoreErrors) {
  // The length comes from scanning for the terminator, so text after an embedded zero is not seen.
  // WriteStringToAStr passes the string's own size instead and copies such characters.
  return WriteInRecordText(text, TextLength(text), sourceOffset, sourceLen, dest, destOffset,
                           destLen, ignoreErrors);
}

TConvertStatus TConverterHelpers::WriteWStr(const char16_t* text, int sourceOffset, int& sourceLen,
                                            void* dest, int destOffset, int& destLen,
                                            bool ignoreErrors) {
  return WriteInRecordText(text, TextLength(text), sourceOffset, sourceLen, dest, destOffset,
                           destLen, ignoreErrors);
}

TConvertStatus TConverterHelpers::WriteExtAStr(TStringHeap* stringHeap, const char* text,
                                               int sourceOffset, int& sourceLen, void* dest,
                                               int destOffset, int& destLen, bool ignoreErrors) {
  return WriteHeapText(stringHeap, text, TextLength(text), sourceOffset, sourceLen, dest,
                       destOffset, destLen, ignoreErrors);
}

TConvertStatus TConverterHelpers::WriteExtWStr(TStringHeap* stringHeap, const char16_t* text,
                                               int sourceOffset, int& sourceLen, void* dest,
                                               int destOffset, int& destLen, bool ignoreErrors) {
  return WriteHeapText(stringHeap, text, TextLength(text), sourceOffset, sourceLen, dest,
                       destOffset, destLen, ignoreErrors);
}

TConvertStatus TConverterHelpers::WriteStringToAStr(const AnsiString& value, int& sourceLen,
                                                    void* dest, int& destLen, bool ignoreErrors) {
  sourceLen = -1;
  return WriteInRecordText(value.data(), static_cast<int>(value.size()), 0, sourceLen, dest, 0,
                           destLen, ignoreErrors);
}

// ---- Bytes ----

TConvertStatus TConverterHelpers::WriteBufToBytes(const void* buf, int bufOffset, int& sourceLen,
                                                  void* dest, int destOffset, int& destLen,
                                                  bool ignoreErrors) {
  // sourceLen comes in as the size of the whole buffer and goes out as the bytes after bufOffset:
  // 10 with an offset of 4 becomes 6. The text writers, in contrast, ignore the incoming value.
  sourceLen = std::max(sourceLen - bufOffset, 0);
  TConvertStatus status;
  int count;
  if (!FitToRoom(sourceLen, destOffset, destLen, ignoreErrors, csBinaryTruncated, status, count))
    return status;
  if (count > 0)
    std::memcpy(At(dest, static_cast<size_t>(destOffset)),
                static_cast<const char*>(buf) + bufOffset, static_cast<size_t>(count));
  const int end = destOffset + count;
  // A fixed-size field has no length of its own, so the unused tail is cleared: with destLen 8 and
  // end 5, bytes 5 to 7 become 0. This must precede the assignment below, which replaces the
  // capacity by the used length.
  if (destLen > end)
    std::memset(At(dest, static_cast<size_t>(end)), 0, static_cast<size_t>(destLen - end));
  destLen = end;
  return status;
}

TConvertStatus TConverterHelpers::WriteBufToVarBytes(const void* buf, int bufOffset, int& sourceLen,
                                                     void* dest, int destOffset, int& destLen,
                                                     bool ignoreErrors) {
  sourceLen = std::max(sourceLen - bufOffset, 0);
  TConvertStatus status;
  int count;
  if (!FitToRoom(sourceLen, destOffset, destLen, ignoreErrors, csBinaryTruncated, status, count))
    return status;
  // The data follows a 16-bit length, and destOffset counts from the first data byte, not from the
  // prefix. The length covers kept and new bytes together and must stay within 65535. The tail is
  // not cleared, because the prefix already marks the end.
  const uint16_t length = static_cast<uint16_t>(destOffset + count);
  std::memcpy(dest, &length, sizeof length);
  if (count > 0)
    std::memcpy(At(dest, sizeof length + static_cast<size_t>(destOffset)),
                static_cast<const char*>(buf) + bufOffset, static_cast<size_t>(count));
  destLen = destOffset + count;
  return status;
}

TConvertStatus TConverterHelpers::WriteBufToExtVarBytes(TStringHeap* stringHeap, const void* buf,
                                                        int bufOffset, int& sourceLen, void* dest,
                                                        int destOffset, int& destLen,
                                                        bool ignoreErrors) {
  sourceLen = std::max(sourceLen - bufOffset, 0);
  TConvertStatus status;
  int count;
  if (!FitToRoom(sourceLen, destOffset, destLen, ignoreErrors, csBinaryTruncated, status, count))
    return status;
  constexpr size_t kLengthSize = sizeof(uint16_t);
  void* newBuf = stringHeap->NewBuf(static_cast<int>(kLengthSize) + destOffset + count);
  // The kept data bytes come from the old buffer as far as it reaches.
  const size_t kept = static_cast<size_t>(destOffset);
  size_t copied = 0;
  if (void* old = ReadSlotPointer(dest)) {
    // The buffer size includes the two prefix bytes, so an old buffer of 6 has 4 data bytes to
    // offer. The clamp to 0 below protects the cast to size_t if the buffer is smaller than its
    // prefix.
    const int oldData = TStringHeap::BufSize(old) - static_cast<int>(kLengthSize);
    copied = std::min(kept, static_cast<size_t>(std::max(oldData, 0)));
    if (copied > 0) std::memcpy(At(newBuf, kLengthSize), At(old, kLengthSize), copied);
    stringHeap->DisposeBuf(old);
  }
  if (kept > copied) std::memset(At(newBuf, kLengthSize + copied), 0, kept - copied);
  // The prefix is written anew because the copy above took only data bytes from the old buffer.
  const uint16_t length = static_cast<uint16_t>(destOffset + count);
  std::memcpy(newBuf, &length, sizeof length);
  if (count > 0)
    std::memcpy(At(newBuf, kLengthSize + static_cast<size_t>(destOffset)),
                static_cast<const char*>(buf) + bufOffset, static_cast<size_t>(count));
  WriteSlotPointer(dest, newBuf);
  destLen = destOffset + count;
  return status;
}

// ---- Numbers ----

TConvertStatus TConverterHelpers::FitInt64ToInt8(int64_t value, void* dest, bool ignoreErrors) {
  return FitInt64<int8_t>(value, INT8_MIN, INT8_MAX, dest, ignoreErrors);
}
TConvertStatus TConverterHelpers::FitInt64ToInt16(int64_t value, void* dest, bool ignoreErrors) {
  return FitInt64<int16_t>(value, INT16_MIN, INT16_MAX, dest, ignoreErrors);
}
TConvertStatus TConverterHelpers::FitInt64ToInt32(int64_t value, void* dest, bool ignoreErrors) {
  return FitInt64<int32_t>(value, INT32_MIN, INT32_MAX, dest, ignoreErrors);
}
TConvertStatus TConverterHelpers::FitInt64ToUInt8(int64_t value, void* dest, bool ignoreErrors) {
  return FitInt64<uint8_t>(value, 0, UINT8_MAX, dest, ignoreErrors);
}
TConvertStatus TConverterHelpers::FitInt64ToUInt16(int64_t value, void* dest, bool ignoreErrors) {
  return FitInt64<uint16_t>(value, 0, UINT16_MAX, dest, ignoreErrors);
}
TConvertStatus TConverterHelpers::FitInt64ToUInt32(int64_t value, void* dest, bool ignoreErrors) {
  // UINT32_MAX fits int64_t, so the signed comparison in FitInt64 is exact for this type too.
  return FitInt64<uint32_t>(value, 0, UINT32_MAX, dest, ignoreErrors);
}

// The stored form is an int64 count of ten-thousandths, so 1.2345 is 12345. The first problem
// found keeps its status: a clamped value stays csValueOutOfRange whatever the later steps report.
TConvertStatus TConverterHelpers::ExtendedToBCDValue(long double value, void* dest, int destLen,
                                                     int destScale, bool ignoreErrors) {
  constexpr long double kLimit = 922337203685477.0L;
  TConvertStatus status = csSuccess;
  // NaN has no place in the range; it becomes 0 (infinities clamp below).
  if (std::isnan(value)) {
    if (ignoreErrors) std::memset(dest, 0, sizeof(int64_t));
    return csValueOutOfRange;
  }
  if (value < -kLimit || value > kLimit) {
    status = csValueOutOfRange;
    if (!ignoreErrors) return status;
    value = value < 0 ? -kLimit : kLimit;
  }
  // 1.23456 gives 23456000 here; the remainder 6000 marks lost places, and with ignoreErrors the
  // result is 10000 + 2345 = 12345. Digits beyond the eighth place are rounded away and not
  // reported.
  const long double f = RoundHalfEven(Frac(value) * 10000 * 10000);
  const int64_t fraction = static_cast<int64_t>(f);
  if (fraction % 10000 != 0) {
    if (status == csSuccess) status = csFractionTruncated;
    if (!ignoreErrors) return status;
  }
  const int64_t storage = Trunc(value) * 10000 + fraction / 10000;
  const TConvertStatus fitStatus = FitBCDToScale(storage, dest, destLen, destScale, ignoreErrors);
  return status == csSuccess ? fitStatus : status;
}

// Scale 2 gives divisor 100: 12345 (1.2345) leaves 45, so it is csInvalidValueScale or is cut to
// 12300. Scales of 4 and more need no test, as only four places are stored. A scale of 0 is
// enforced only when destLen is positive; with both at 0 the value passes unchecked.
TConvertStatus TConverterHelpers::FitBCDToScale(int64_t value, void* dest, int destLen,
                                                int destScale, bool ignoreErrors) {
  TConvertStatus status = csSuccess;
  if ((destLen > 0 || destScale > 0) && destScale >= 0 && destScale <= 3) {
    int64_t divisor = 10000;
    for (int i = 0; i < destScale; ++i) divisor /= 10;
    if (value % divisor != 0) {
      status = csInvalidValueScale;
      if (!ignoreErrors) return status;
      value = value / divisor * divisor;
    }
  }
  std::memcpy(dest, &value, sizeof value);
  return status;
}

TConvertStatus TConverterHelpers::FitFMTBCD(const TBcd& value, void* dest, int destLen,
                                            int destScale, bool ignoreErrors) {
  TConvertStatus status = csSuccess;
  TBcd result = value;
  if (destLen > 0 || destScale > 0) {
    int s = BcdUsedScale(result);
    if (destScale >= 0 && destScale < s) {
      status = csInvalidValueScale;
      if (!ignoreErrors) return status;
      // Cut, not rounded: the integer digits stay, the places become destScale.
      const int places = result.SignSpecialPlaces & kBcdPlacesMask;
      TBcd cut;
      RescaleBcd(result, cut, result.Precision - places + destScale, destScale);
      result = cut;
      s = BcdUsedScale(result);
    }
    // The integer digits must fit the digits the destination leaves before
    // its places. (Counting only the digits from the first to the last
    // non-zero one let 1200 into a precision of 2 and 12 into (2, 2); see
    // DataConvertersTest.FitFMTBCD.)
    const int integerRoom = destLen - (destScale >= 0 ? destScale : s);
    // With destLen 5 and destScale 2 there is room for 3 integer digits, so 1200 is refused. A
    // negative destLen switches the test off. If places were cut before, csValueOutOfRange
    // replaces the scale status.
    if (destLen >= 0 && BcdPrecision(result) > std::max(integerRoom, 0)) {
      status = csValueOutOfRange;
      if (!ignoreErrors) return status;
      if (destLen == 0) {
        result = TBcd{};
        result.Precision = 8;
        result.SignSpecialPlaces = 2;
      } else {
        // The substitute is the largest number of the destination's shape: (5, 2) gives 999.99 and
        // (2, 2) gives 0.99, with a minus sign for a negative source. It is built with the same
        // decimal separator that StrToBcd is told to expect.
        const int integerDigits = destLen - std::max(destScale, 0);
        std::string text =
            integerDigits > 0 ? std::string(static_cast<size_t>(integerDigits), '9') : "0";
        if (destScale > 0) {
          text += FormatSettings().DecimalSeparator;
          text.append(static_cast<size_t>(destScale), '9');
        }
        if (IsBcdNegative(value)) text.insert(0, 1, '-');
        result = StrToBcd(text, FormatSettings());
      }
    }
  }
  std::memcpy(dest, &result, sizeof result);
  return status;
}

std::string TConverterHelpers::ChangeDecimalSeparator(std::string_view value,
                                                      char decimalSeparator) {
  std::string result(value);
  // Replaces only the first '.' or ',', so 12,5 becomes 12.5. The text is expected to carry no
  // group separators, since the first one would be taken for the decimal mark.
  const size_t at = result.find_first_of(".,");
  if (at != std::string::npos) result[at] = decimalSeparator;
  return result;
}

std::string TConverterHelpers::ChangeDecimalSeparator(std::string_view value) {
  return ChangeDecimalSeparator(value, FormatSettings().DecimalSeparator);
}

// ---- Booleans and dates ----

std::string TConverterHelpers::BoolToString(int16_t value) { return value != 0 ? "True" : "False"; }

TConvertStatus TConverterHelpers::StringToBool(std::string_view value, void* dest,
                                               bool ignoreErrors) {
  bool b;
  // On failure b is not read: dest gets false with ignoreErrors and is left alone otherwise, and
  // csInvalidBooleanValue is returned either way.
  if (TryStrToBool(Trim(value), b, FormatSettings())) {
    const int16_t v = b ? -1 : 0;
    std::memcpy(dest, &v, sizeof v);
    return csSuccess;
  }
  if (ignoreErrors) {
    const int16_t v = 0;
    std::memcpy(dest, &v, sizeof v);
  }
  return csInvalidBooleanValue;
}

TConvertStatus TConverterHelpers::StringToDate(std::string_view value, std::string_view format,
                                               int32_t& dayNumber, bool ignoreErrors) {
  TDateTime parsed;
  if (!ParseWithFormat(value, format, &TFormatSettings::ShortDateFormat, parsed)) {
    // DateDelta is the day number of 1899-12-30, the date substitute used for invalid values.
    if (ignoreErrors) dayNumber = DateDelta;
    return csInvalidDateTimeValue;
  }
  dayNumber = DateTimeToTimeStamp(parsed).Date;
  // A time part in the text is reported as csDataTruncated, but the day number has already been
  // stored, regardless of ignoreErrors.
  return Frac(parsed) != 0 ? csDataTruncated : csSuccess;
}

TConvertStatus TConverterHelpers::StringToTime(std::string_view value, std::string_view format,
                                               int32_t& milliseconds, bool ignoreErrors) {
  TDateTime parsed;
  if (!ParseWithFormat(value, format, &TFormatSettings::LongTimeFormat, parsed)) {
    if (ignoreErrors) milliseconds = 0;
    return csInvalidDateTimeValue;
  }
  // A date part is dropped without a status, unlike the time part in StringToDate. The text 06:00
  // gives 21600000.
  milliseconds = DateTimeToTimeStamp(parsed).Time;
  return csSuccess;
}

bool TConverterHelpers::StringToDateTime(std::string_view value, std::string_view format,
                                         TDateTime& result) {
  if (format.empty()) return TryStrToDateTime(Trim(value), result, FormatSettings());
  TFormatSettings settings = SettingsForDateFormat(format);
  // The first blank divides the pattern: yyyy-mm-dd hh:nn:ss becomes the date pattern yyyy-mm-dd
  // and the time pattern hh:nn:ss. Without a blank the whole pattern is the date, and the time
  // pattern is cleared so that none is inherited from the unit's record.
  const size_t blank = format.find(' ');
  if (blank == std::string_view::npos) {
    settings.ShortDateFormat = std::string(format);
    settings.LongTimeFormat.clear();
  } else {
    settings.ShortDateFormat = std::string(format.substr(0, blank));
    settings.LongTimeFormat = std::string(format.substr(blank + 1));
  }
  return TryStrToDateTime(Trim(value), result, settings);
}

std::string TConverterHelpers::ShortenDateTimeFormat(std::string_view format, int destLen) {
  if (destLen >= static_cast<int>(format.size())) return std::string(format);
  std::string result(format);
  // An AM/PM marker is dropped whole and ends the shortening: hh:nn AM/PM becomes hh:nn once the
  // trailing blank is trimmed. The size tests keep a pattern that is nothing but a marker from
  // becoming empty.
  if (result.size() > 5 && EndsWithText(result, "AM/PM")) {
    result.resize(result.size() - 5);
  } else if (result.size() > 4 && EndsWithText(result, "AMPM")) {
    result.resize(result.size() - 4);
  } else if (result.size() > 3 && EndsWithText(result, "A/P")) {
    result.resize(result.size() - 3);
  } else {
    // hh:nn:ss.zzz for a destLen of 10 becomes hh:nn:ss.z; for 9 the remaining point goes as well,
    // leaving hh:nn:ss. Nothing else is removed, so the result can still be longer than destLen.
    while (static_cast<int>(result.size()) > destLen && !result.empty() && result.back() == 'z')
      result.pop_back();
    if (!result.empty() && result.back() == '.') result.pop_back();
  }
  return Trim(result);
}

TConvertStatus TConverterHelpers::ValidateSQLTimeStamp(const TSQLTimeStamp& source,
                                                       TSQLTimeStamp* dest) {
  *dest = source;
  const TSQLTimeStamp& t = source;
  // A record with these six fields at zero is accepted and handed on unchanged instead of being
  // treated as an invalid date.
  if (t.Year == 0 && t.Month == 0 && t.Day == 0 && t.Hour == 0 && t.Minute == 0 && t.Second == 0)
    return csSuccess;
  bool valid = true;
  // A date of zeros with a time is valid, but a partly filled date is not. The month is tested
  // before DaysInMonth is called with it; 2023-02-29 fails because that month has 28 days.
  // Fractions and an upper limit for the year are not tested here.
  if (t.Year + t.Month + t.Day != 0)
    valid = t.Year != 0 && t.Month != 0 && t.Day != 0 && t.Month <= 12 &&
            t.Day <= DaysInMonth(t.Year, t.Month);
  if (valid && t.Hour + t.Minute + t.Second != 0)
    valid = t.Hour <= 23 && t.Minute <= 59 && t.Second <= 59;
  if (valid) return csSuccess;
  *dest = DateTimeToSQLTimeStamp(0);
  return csInvalidSQLTimeStampValue;
}

// ---- Variants ----

TVariantObject* TConverterHelpers::VariantObjectInSlot(const void* slot) {
  // The slot stores a handle rather than the object's address, so it has to be resolved through
  // HandleToObject. Callers must have put a variant object into the slot beforehand.
  auto* object = static_cast<TVariantObject*>(HandleToObject(ReadSlotPointer(slot)));
  VEX_ASSERT_MSG(object != nullptr, "CRDataTypeMap: the record slot holds no variant object");
  return object;
}

// ---- Copy converters ----

TConvertStatus TConverterHelpers::CopyByte(TConvertInfo& convertInfo) {
  // The copy converters move raw bits by width without looking at DestLen or the value, so one
  // converter can serve different types of the same size.
  return CopyBytes(convertInfo, 1);
}
TConvertStatus TConverterHelpers::CopyInt16(TConvertInfo& convertInfo) {
  return CopyBytes(convertInfo, 2);
}
TConvertStatus TConverterHelpers::CopyInt32(TConvertInfo& convertInfo) {
  return CopyBytes(convertInfo, 4);
}
TConvertStatus TConverterHelpers::CopyInt64(TConvertInfo& convertInfo) {
  return CopyBytes(convertInfo, 8);
}
TConvertStatus TConverterHelpers::CopyPtr(TConvertInfo& convertInfo) {
  // Copies the pointer, not what it points to: afterwards both slots refer to the same buffer.
  return CopyBytes(convertInfo, sizeof(void*));
}

}  // namespace vex
