// Value comparison of the record storage (TData): the three-way comparison of
// a value with a field, null ordering, the text fallback for values and
// fields of different kinds, and the string comparisons and matches that the
// compare options select. Every result is the sign of (value − field).
#include <cmath>
#include <cstring>

#include "CLRClasses.h"
#include "CRSQLTimeStamp.h"
#include "Collation.h"
#include "DateUtils.h"
#include "Exceptions.h"
#include "FMTBcd.h"
#include "MemData.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Date and time values closer than this (in days, about 1 ms) are equal.
constexpr double kDateTolerance = 1.15e-8;

// The sign comes from two comparisons, not a subtraction, so values at the ends of an integer
// range cannot overflow. For 3 and 5 it gives 0 - 1 = -1.
template <class T>
int Sign(T a, T b) {
  return (a > b) - (a < b);
}

// The bytes are copied out because a slot inside a record may lie at an address that is not
// aligned for T. T must be a plain type that can be copied byte by byte.
template <class T>
T ReadAs(const void* buf) {
  T value;
  std::memcpy(&value, buf, sizeof(T));
  return value;
}

// Values within the tolerance give 0, which absorbs rounding in date arithmetic: 45000.5 and
// 45000.500000005 differ by 5e-9 and are equal. Equality here is not transitive, because two small
// steps can add up to more than the tolerance.
int CompareDates(double value, double field) {
  if (std::fabs(value - field) <= kDateTolerance) return 0;
  return value < field ? -1 : 1;
}

// This relies on the codes of the text types lying next to each other. The result decides whether
// the trim options apply to a field at all.
bool IsTextType(Word type) { return type >= dtAStr && type <= dtExtWStr; }

// Characters with codes up to 32 are removed from the end.
template <class TString>
void TrimTrailingControls(TString& text) {
  // Only the end is shortened, so leading blanks still count. "AB" followed by a space and a tab
  // becomes "AB", and a text made up of blanks becomes empty.
  size_t n = text.size();
  while (n > 0 &&
         static_cast<uint32_t>(
             static_cast<std::make_unsigned_t<typename TString::value_type>>(text[n - 1])) <= 32)
    --n;
  text.resize(n);
}

// The slot holds a pointer to zero-terminated text, not the text itself. A null pointer reads as
// an empty text, so callers need no check of their own.
AnsiString HeapAnsiText(const void* slot) {
  const char* text = static_cast<const char*>(Marshal::ReadIntPtr(slot));
  return text != nullptr ? AnsiString(text) : AnsiString();
}

std::u16string HeapWideText(const void* slot) {
  const char16_t* text = static_cast<const char16_t*>(Marshal::ReadIntPtr(slot));
  return text != nullptr ? std::u16string(text) : std::u16string();
}

// The characters lie in the slot itself and may fill it without a terminating zero, so the scan
// stops at length. With length 3, the bytes "ABC" give "ABC", and "AB" followed by a zero gives
// "AB".
AnsiString FixedAnsiText(const void* slot, int length) {
  const char* text = static_cast<const char*>(slot);
  return AnsiString(text, strnlen(text, static_cast<size_t>(length)));
}

std::u16string FixedWideText(const void* slot, int length) {
  const char16_t* text = static_cast<const char16_t*>(slot);
  // The length counts UTF-16 units, not bytes, and as with the ANSI slot a full field need not end
  // in a zero.
  size_t n = 0;
  while (n < static_cast<size_t>(length) && text[n] != 0) ++n;
  return std::u16string(text, n);
}

// The text goes through UTF-8 because the case conversion works on UTF-8, which lets letters
// beyond ASCII change case too. MatchAnsiStrings needs this for its substring search, where no
// collation call does the folding.
AnsiString UpperAnsi(const AnsiString& text) { return Utf8ToAnsi(Utf8UpperCase(AnsiToUtf8(text))); }

std::u16string UpperWide(const std::u16string& text) {
  return Utf8ToUtf16(Utf8UpperCase(Utf16ToUtf8(text)));
}

// The text of a wide memo's blob (UTF-16 content) up to its first zero.
std::u16string WideBlobContent(TBlob* blob) {
  // The whole content is fetched first and then cut, so characters after an embedded zero play no
  // part in a comparison.
  std::u16string text = blob->AsWideString();
  const size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  return text;
}

// A memo's text: a wide memo's (UTF-16 content) in the process ANSI code
// page, so that an ANSI key matches it as it matched the ANSI memo
// (EngineEveryLetterTest.LocateLookupAndFindKeyOnWideText).
AnsiString BlobText(const void* slot) {
  auto* blob = static_cast<TBlob*>(Marshal::ReadIntPtr(slot));
  if (blob == nullptr) return AnsiString();
  // The pointer comes from raw record bytes, so it is checked before the object behind it is used.
  // A null pointer has already been answered with an empty text.
  TBlob::CheckBlob(blob);
  if (blob->IsUnicode()) return WideToAnsi(WideBlobContent(blob));
  const TBytes bytes = blob->AsBytes();
  AnsiString text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The content is read as zero-terminated text.
  const size_t zero = text.find('\0');
  if (zero != AnsiString::npos) text.resize(zero);
  return text;
}

// A memo's text as UTF-16: a wide memo's as it is, an ANSI memo's from the
// process ANSI code page.
std::u16string WideBlobText(const void* slot) {
  auto* blob = static_cast<TBlob*>(Marshal::ReadIntPtr(slot));
  if (blob == nullptr) return std::u16string();
  TBlob::CheckBlob(blob);
  if (blob->IsUnicode()) return WideBlobContent(blob);
  // BlobText does the cut at the first zero, so an ANSI memo ends at the same place in both the
  // ANSI and the wide comparison.
  return AnsiToWide(BlobText(slot));
}

// The result is a reference, so the value for an empty slot must outlive the call, which is why it
// is static. A reference into a slot's object holds only while that object lives.
const Variant& SlotVariant(const void* slot) {
  static const Variant empty;
  auto* obj = static_cast<TVariantObject*>(Marshal::ReadIntPtr(slot));
  return obj != nullptr ? obj->Value() : empty;
}

// Two variants of different kinds that both pass this test are compared by value in the dtVariant
// case, not ordered by their kind codes.
bool IsNumericKind(TVarType kind) { return (kind >= 2 && kind <= 6) || (kind >= 14 && kind <= 20); }

// Renders a field that is not text as ANSI text. Sets earlyCaseInsensitive
// for the kinds whose text is matched without regard to case at once.
AnsiString RenderNonText(const void* fieldBuf, Word fieldType, bool hasParent,
                         bool& earlyCaseInsensitive, const TDataClass& dataClass) {
  const TFormatSettings& settings = FormatSettings();
  // The flag is cleared first because most cases leave it alone. When a case sets it, the caller
  // skips its remaining steps and matches at once with coCaseInsensitive added.
  earlyCaseInsensitive = false;
  switch (fieldType) {
    case dtInt8:
      return IntToStr(ReadAs<int8_t>(fieldBuf));
    case dtInt16:
      return IntToStr(ReadAs<int16_t>(fieldBuf));
    case dtInt32:
      return IntToStr(ReadAs<int32_t>(fieldBuf));
    case dtInt64:
      return IntToStr(ReadAs<int64_t>(fieldBuf));
    case dtUInt8:
      return IntToStr(ReadAs<uint8_t>(fieldBuf));
    case dtUInt16:
      return IntToStr(ReadAs<uint16_t>(fieldBuf));
    case dtUInt32:
      return IntToStr(ReadAs<uint32_t>(fieldBuf));
    // Rendered unsigned, so that values of 2^63 and more do not print as
    // negative numbers (test ValueComparison.UInt64FieldRendersUnsigned).
    case dtUInt64:
      return UIntToStr(ReadAs<uint64_t>(fieldBuf));
    case dtSingle:
      // Numbers are rendered with the current format settings, so the text being compared must use
      // the same decimal separator to match.
      return FloatToStr(ReadAs<float>(fieldBuf), settings);
    case dtFloat:
    case dtCurrency:
      return FloatToStr(ReadAs<double>(fieldBuf), settings);
    case dtBCD:
      earlyCaseInsensitive = true;
      return CurrToStr(Currency::FromRaw(ReadAs<int64_t>(fieldBuf)), settings);
    case dtFMTBCD:
      earlyCaseInsensitive = true;
      return BcdToStr(ReadAs<TBcd>(fieldBuf), settings);
    case dtGuid:
      earlyCaseInsensitive = true;
      return FixedAnsiText(fieldBuf, kGuidSlotSize - 1);
    case dtDate:
    case dtTime:
    case dtDateTime: {
      double dt;
      // The three types are first brought to one date-time number and then rendered by their own
      // type, so a time field yields no date part and a date field no time part.
      TData::GetDateFromBuf(fieldBuf, &dt, hasParent, dfDateTime);
      if (fieldType == dtDate) return DateToStr(dt, settings);
      if (fieldType == dtTime) return TimeToStr(dt, settings);
      return DateTimeToStr(dt, settings);
    }
    case dtSQLTimeStamp: {
      const TSQLTimeStamp ts = ReadAs<TSQLTimeStamp>(fieldBuf);
      std::string format = settings.ShortDateFormat + " " + settings.LongTimeFormat;
      // The fraction is added only when it is not zero, so a timestamp on a whole second matches a
      // text written without a fraction.
      if (ts.Fractions != 0) format += std::string(1, settings.DecimalSeparator) + "zzz";
      std::string text;
      SQLTimeStampToString(text, format, ts, settings);
      return text;
    }
    case dtVariant:
      return VarToStr(SlotVariant(fieldBuf));
    default:
      if (dataClass.IsBlobDataType(fieldType)) return BlobText(fieldBuf);
      // A type with neither a case above nor blob content has no text form. The exception passes
      // through CompareFieldValue, which frees its buffer first.
      throw Exception("Cannot convert type");
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Records and fields

int TData::CompareFields(void* recBuf1, void* recBuf2, TFieldDesc* field, TCompareOptions options,
                         bool mapped) {
  const bool null1 = GetNull(field, recBuf1);
  const bool null2 = GetNull(field, recBuf2);
  // Nulls are settled before any buffer is fetched. By default a null sorts before every value, so
  // null against 5 gives -1; coInvertNullOrder turns that into 1. Two nulls are equal under either
  // order.
  const bool inverted = options.Contains(coInvertNullOrder);
  if (null1 && null2) return 0;
  if (null1) return inverted ? 1 : -1;
  if (null2) return inverted ? -1 : 1;
  void* valueBuf;
  Word valueType;
  bool isBlank;
  bool native;
  // Mapped access can hand back a buffer whose type differs from the field's own, so valueType is
  // taken from the call and not from the descriptor.
  if (mapped) {
    int len;
    bool hasParent;
    bool isFixed;
    GetMappedFieldBuf(recBuf1, field, valueBuf, valueType, len, isBlank, hasParent, isFixed,
                      native);
  } else {
    GetFieldBuf(recBuf1, field, valueBuf, valueType, isBlank, native);
  }
  // With no buffer for the first record, its value sorts first. CompareFieldValue returns 1 for
  // the same state on the field side, so swapping two such records swaps the sign.
  if (valueBuf == nullptr) return -1;
  int result;
  try {
    result = CompareFieldValue(valueBuf, valueType, field, recBuf2, options, mapped);
  } catch (...) {
    // When native is false the buffer is a separate allocation that this method must release, on
    // the error path as well as the normal one. A native buffer belongs to the record and must not
    // be freed.
    if (!native) Marshal::FreeHGlobal(valueBuf);
    throw;
  }
  if (!native) Marshal::FreeHGlobal(valueBuf);
  return result;
}

// Finds the bytes of the field in recBuf, by mapping, through the parent object or directly in the
// record, and leaves the comparison to InternalCompareFieldValue. The null flag is not looked at
// here, so callers that care about nulls test it first, as CompareFields does.
int TData::CompareFieldValue(const void* valuePtr, Word valueType, TFieldDesc* field, void* recBuf,
                             TCompareOptions options, bool mapped) {
  void* fieldBuf;
  // These start with the descriptor's values, and mapped access overwrites them through the
  // reference parameters. The later call must therefore use these locals and not ask the
  // descriptor again.
  Word fieldType = field->DataType();
  int fieldLength = field->Length();
  bool hasParent = field->HasParent();
  bool isFixed = field->Fixed();
  bool isBlank;
  // It starts as true because the plain FieldSlot branch does not set it, and a slot inside the
  // record must not reach FreeHGlobal.
  bool native = true;
  if (mapped)
    GetMappedFieldBuf(recBuf, field, fieldBuf, fieldType, fieldLength, isBlank, hasParent, isFixed,
                      native);
  else if (field->HasParent())
    GetChildFieldBuf(recBuf, field, fieldBuf, isBlank, native);
  else
    fieldBuf = FieldSlot(field, recBuf);
  // A child field of an object that holds no value sorts first.
  if (fieldBuf == nullptr) return 1;
  int result;
  try {
    result = InternalCompareFieldValue(valuePtr, valueType, fieldBuf, fieldType, fieldLength,
                                       hasParent, isFixed, options);
  } catch (...) {
    if (!native) Marshal::FreeHGlobal(fieldBuf);
    throw;
  }
  if (!native) Marshal::FreeHGlobal(fieldBuf);
  return result;
}

// The value's type chooses the comparison. Text and memo values are matched with a text rendering
// of the field, so they accept fields of many types. Most other cases read both buffers with the
// value's layout without looking at fieldType, so the caller has to bring the value to the field's
// type beforehand.
int TData::InternalCompareFieldValue(const void* valuePtr, Word valueType, const void* fieldBuf,
                                     Word fieldType, int fieldLength, bool hasParent, bool isFixed,
                                     TCompareOptions options) {
  // Either partial option rules out the direct comparisons below, since those compare complete
  // texts.
  const bool partial = options.Contains(coPartialKey) || options.Contains(coPartialCompare);
  // Fixed and variable length fields have separate trim settings, and the field's flag picks which
  // one applies to both sides.
  const bool trim = isFixed ? FTrimFixedChar : FTrimVarChar;

  // Field rendered as text, then matched with the value's text.
  auto compareAsAnsiText = [&](AnsiString value) {
    AnsiString fieldText;
    switch (fieldType) {
      case dtAStr:
        fieldText = FixedAnsiText(fieldBuf, fieldLength);
        break;
      case dtExtAStr:
        if (!partial)
          return CompareAnsiPChars(value.c_str(), HeapAnsiText(fieldBuf).c_str(), options);
        fieldText = HeapAnsiText(fieldBuf);
        break;
      case dtWStr:
        fieldText = WideToAnsi(FixedWideText(fieldBuf, fieldLength));
        break;
      case dtExtWStr:
        fieldText = WideToAnsi(HeapWideText(fieldBuf));
        break;
      default: {
        bool early;
        fieldText = RenderNonText(fieldBuf, fieldType, hasParent, early, DataClass());
        // Numbers in decimal form and GUIDs match regardless of letter case, so a GUID typed in
        // lower case finds a field stored in upper case.
        if (early) return MatchAnsiStrings(value, fieldText, options + coCaseInsensitive);
      }
    }
    // Both sides are trimmed or neither is, so a key "AB" equals a stored "AB" padded with blanks,
    // and so does a key with blanks of its own. Text rendered from other types keeps its
    // characters.
    if (IsTextType(fieldType) && trim) {
      TrimTrailingControls(value);
      TrimTrailingControls(fieldText);
    }
    return MatchAnsiStrings(value, fieldText, options);
  };
  // The wide counterpart keeps the value in UTF-16 and converts the field instead, so characters
  // of the value that the ANSI code page lacks are not lost before the comparison.
  auto compareAsWideText = [&](std::u16string value) {
    std::u16string fieldText;
    switch (fieldType) {
      case dtAStr:
        fieldText = AnsiToWide(FixedAnsiText(fieldBuf, fieldLength));
        break;
      case dtExtAStr:
        fieldText = AnsiToWide(HeapAnsiText(fieldBuf));
        break;
      case dtWStr:
        fieldText = FixedWideText(fieldBuf, fieldLength);
        break;
      case dtExtWStr:
        fieldText = HeapWideText(fieldBuf);
        break;
      case dtGuid:
        // A GUID field is compared with ANSI values only; a wide value against it ends in this
        // exception.
        throw Exception("Cannot convert type");
      case dtMemo:
      case dtWideMemo:
        fieldText = WideBlobText(fieldBuf);
        break;
      default: {
        bool early;
        // The rendering is ANSI text, so it is widened here. Memo fields have their own case above
        // and do not take this route.
        fieldText = AnsiToWide(RenderNonText(fieldBuf, fieldType, hasParent, early, DataClass()));
        if (early) return MatchWideStrings(value, fieldText, options + coCaseInsensitive);
      }
    }
    if (IsTextType(fieldType) && trim) {
      TrimTrailingControls(value);
      TrimTrailingControls(fieldText);
    }
    return MatchWideStrings(value, fieldText, options);
  };

  switch (valueType) {
    case dtAStr:
    case dtExtAStr:
    case dtGuid: {
      // A dtAStr or dtGuid value is zero-terminated text at valuePtr itself, while a dtExtAStr
      // value is a pointer to such text. Both are copied, so trimming later does not touch the
      // caller's buffer.
      const AnsiString value = valueType == dtExtAStr
                                   ? HeapAnsiText(valuePtr)
                                   : AnsiString(static_cast<const char*>(valuePtr));
      // With no trimming and no partial match there is nothing to prepare, so the two texts are
      // compared directly.
      if (fieldType == dtAStr && !partial && !trim)
        return CompareAnsiPChars(value.c_str(), FixedAnsiText(fieldBuf, fieldLength).c_str(),
                                 options);
      if (fieldType == dtExtAStr && !partial)
        return CompareAnsiPChars(value.c_str(), HeapAnsiText(fieldBuf).c_str(), options);
      return compareAsAnsiText(value);
    }
    case dtWStr:
      return compareAsWideText(std::u16string(static_cast<const char16_t*>(valuePtr)));
    case dtExtWStr:
      return compareAsWideText(HeapWideText(valuePtr));
    case dtInt8:
      // Both sides are read at the width of the value's type. The same holds for the integer and
      // single cases that follow, so a field of another width would be misread.
      return Sign(ReadAs<int8_t>(valuePtr), ReadAs<int8_t>(fieldBuf));
    case dtInt16:
      return Sign(ReadAs<int16_t>(valuePtr), ReadAs<int16_t>(fieldBuf));
    case dtInt32:
      return Sign(ReadAs<int32_t>(valuePtr), ReadAs<int32_t>(fieldBuf));
    case dtInt64:
      return Sign(ReadAs<int64_t>(valuePtr), ReadAs<int64_t>(fieldBuf));
    case dtUInt8:
      return Sign(ReadAs<uint8_t>(valuePtr), ReadAs<uint8_t>(fieldBuf));
    case dtUInt16:
      return Sign(ReadAs<uint16_t>(valuePtr), ReadAs<uint16_t>(fieldBuf));
    case dtUInt32:
      return Sign(ReadAs<uint32_t>(valuePtr), ReadAs<uint32_t>(fieldBuf));
    case dtUInt64:
      return Sign(ReadAs<uint64_t>(valuePtr), ReadAs<uint64_t>(fieldBuf));
    case dtSingle:
      return Sign(ReadAs<float>(valuePtr), ReadAs<float>(fieldBuf));
    case dtFloat:
    case dtCurrency: {
      const double value = ReadAs<double>(valuePtr);
      // A plain number can be compared with a date field. The field is converted to its date-time
      // number and the date tolerance applies, where the exact comparison below would tell apart
      // values that differ by rounding.
      if (fieldType == dtDate || fieldType == dtTime || fieldType == dtDateTime) {
        double field;
        GetDateFromBuf(fieldBuf, &field, hasParent, dfDateTime);
        return CompareDates(value, field);
      }
      return Sign(value, ReadAs<double>(fieldBuf));
    }
    case dtBCD:
      // Both raw integers carry the same scale, so their order is the order of the amounts and no
      // conversion is needed.
      return Sign(ReadAs<int64_t>(valuePtr), ReadAs<int64_t>(fieldBuf));
    case dtFMTBCD: {
      TBcd value = ReadAs<TBcd>(valuePtr);
      TBcd field = ReadAs<TBcd>(fieldBuf);
      const TBcd one = StrToBcd("1");
      const TBcd minusOne = StrToBcd("-1");
      // Values strictly between -1 and 1 are compared shifted by one.
      if (BcdCompare(value, minusOne) > 0 && BcdCompare(value, one) < 0) {
        // Both sides move by the same amount, so the order is kept. Value 0.5 against field 0.25
        // becomes 1.5 against 1.25 and gives 1; value -0.5 against 0.25 becomes -1.5 against -0.75
        // and gives -1.
        if (BcdCompare(value, StrToBcd("0")) < 0) {
          value = BcdSubtract(value, one);
          field = BcdSubtract(field, one);
        } else {
          value = BcdAdd(value, one);
          field = BcdAdd(field, one);
        }
      }
      const int r = BcdCompare(value, field);
      return (r > 0) - (r < 0);
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      double value;
      double field;
      GetDateFromBuf(valuePtr, &value, hasParent, dfDateTime);
      GetDateFromBuf(fieldBuf, &field, hasParent, dfDateTime);
      return CompareDates(value, field);
    }
    case dtSQLTimeStamp: {
      const int r =
          CompareSQLTimeStamps(ReadAs<TSQLTimeStamp>(valuePtr), ReadAs<TSQLTimeStamp>(fieldBuf));
      return (r > 0) - (r < 0);
    }
    case dtSQLTimeStampOffset: {
      const int r = CompareSQLTimeStampOffsets(ReadAs<TSQLTimeStampOffset>(valuePtr),
                                               ReadAs<TSQLTimeStampOffset>(fieldBuf));
      return (r > 0) - (r < 0);
    }
    case dtBool: {
      // Each byte is reduced to zero or not zero first, so fields holding 1 and 255 are both true
      // and compare equal. False sorts before true.
      const bool value = *static_cast<const uint8_t*>(valuePtr) != 0;
      const bool field = *static_cast<const uint8_t*>(fieldBuf) != 0;
      return Sign(static_cast<int>(value), static_cast<int>(field));
    }
    case dtBytes:
      // A dtBytes value carries no length of its own, so valuePtr must point to at least
      // fieldLength bytes.
      return CompareBinaryData(valuePtr, fieldLength, options, fieldLength, fieldBuf);
    case dtVarBytes: {
      // The data starts with a two-byte length. The unsigned cast matters from 32768 upwards: a
      // length of 40000 would otherwise be read as -25536.
      const int valueLen = static_cast<uint16_t>(Marshal::ReadInt16(valuePtr));
      const char* value = static_cast<const char*>(valuePtr) + 2;
      switch (fieldType) {
        case dtBytes:
          return CompareBinaryData(value, valueLen, options, fieldLength, fieldBuf);
        case dtVarBytes:
          return CompareBinaryData(value, valueLen, options,
                                   static_cast<uint16_t>(Marshal::ReadInt16(fieldBuf)),
                                   static_cast<const char*>(fieldBuf) + 2);
        case dtExtVarBytes: {
          const char* heap = static_cast<const char*>(Marshal::ReadIntPtr(fieldBuf));
          // A null pointer counts as zero bytes. The empty literal passed along with it gives
          // CompareBinaryData a valid address to start from.
          const int len = heap != nullptr ? static_cast<uint16_t>(Marshal::ReadInt16(heap)) : 0;
          return CompareBinaryData(value, valueLen, options, len, heap != nullptr ? heap + 2 : "");
        }
        default:
          return 0;
      }
    }
    case dtExtVarBytes: {
      const char* value = static_cast<const char*>(Marshal::ReadIntPtr(valuePtr));
      const char* field = static_cast<const char*>(Marshal::ReadIntPtr(fieldBuf));
      const int valueLen = value != nullptr ? static_cast<uint16_t>(Marshal::ReadInt16(value)) : 0;
      const int fieldLen = field != nullptr ? static_cast<uint16_t>(Marshal::ReadInt16(field)) : 0;
      return CompareBinaryData(value != nullptr ? value + 2 : "", valueLen, options, fieldLen,
                               field != nullptr ? field + 2 : "");
    }
    case dtVariant: {
      const Variant& value = SlotVariant(valuePtr);
      const Variant& field = SlotVariant(fieldBuf);
      const TVarType byteArray = varArray | varByte;
      const TVarType valueKind = value.VType();
      const TVarType fieldKind = field.VType();
      if (valueKind == byteArray || fieldKind == byteArray) {
        // When either side is a byte array the order is null first, then kind, then length, and
        // the bytes last. An array {9} therefore sorts before {1, 2}, although its first byte is
        // larger.
        if (value.IsNull() && field.IsNull()) return 0;
        if (field.IsNull()) return 1;
        if (value.IsNull()) return -1;
        if (valueKind != fieldKind) return valueKind > fieldKind ? 1 : -1;
        const int valueLen = static_cast<int>(value.ElementCount());
        const int fieldLen = static_cast<int>(field.ElementCount());
        if (valueLen != fieldLen) return valueLen > fieldLen ? 1 : -1;
        // Empty options are passed on purpose of the rule above: the lengths are already equal,
        // and partial matching does not apply to byte arrays in variants.
        return CompareBinaryData(value.Data(), valueLen, TCompareOptions(), fieldLen, field.Data());
      }
      if (valueKind == fieldKind || (IsNumericKind(valueKind) && IsNumericKind(fieldKind))) {
        // The field is passed first, so the relationship describes field against value and is
        // turned round here: a field less than the value gives 1.
        switch (VarCompareValue(field, value)) {
          case TVariantRelationship::vrLessThan:
            return 1;
          case TVariantRelationship::vrGreaterThan:
            return -1;
          default:
            return 0;
        }
      }
      // Kinds that cannot be compared by value are ordered by their codes. This says nothing about
      // the contents but gives a sort a stable answer. If one side is a string, both are compared
      // as text below.
      if (!IsStringKind(valueKind) && !IsStringKind(fieldKind))
        return valueKind > fieldKind ? 1 : -1;
      return MatchAnsiStrings(VarToStr(value), VarToStr(field), options);
    }
    default:
      // A wide memo is handled before the general blob branch so that its text stays UTF-16 and
      // does not pass through the ANSI code page.
      if (valueType == dtWideMemo) return compareAsWideText(WideBlobText(valuePtr));
      if (DataClass().IsBlobDataType(valueType)) return compareAsAnsiText(BlobText(valuePtr));
      VEX_ASSERT_MSG(false, "InternalCompareFieldValue: value type cannot be compared");
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Bytes and strings

int TData::CompareBinaryData(const void* value, int valueLen, TCompareOptions options, int fieldLen,
                             const void* field) {
  // Bytes are read as unsigned, so 0x80 sorts after 0x7F.
  const auto* v = static_cast<const uint8_t*>(value);
  const auto* f = static_cast<const uint8_t*>(field);
  // The value may lie anywhere in the field, and the result tells match from no match but gives no
  // order. {2, 3} in {1, 2, 3} is found at offset 1 and gives 0. An empty value matches at once.
  if (options.Contains(coPartialCompare)) {
    if (valueLen > fieldLen) return 1;
    for (int offset = 0; offset <= fieldLen - valueLen; ++offset)
      if (valueLen == 0 || std::memcmp(v, f + offset, static_cast<size_t>(valueLen)) == 0) return 0;
    return 1;
  }
  // The field is cut to the value's length, which makes this a prefix test: {1, 2} against {1, 2,
  // 3} compares two bytes and gives 0. A field shorter than the value cannot match.
  if (options.Contains(coPartialKey)) {
    if (valueLen > fieldLen) return 1;
    fieldLen = valueLen;
  }
  const int n = std::min(valueLen, fieldLen);
  for (int i = 0; i < n; ++i)
    if (v[i] != f[i]) return v[i] < f[i] ? -1 : 1;
  // When the common part is equal the shorter side sorts first, so {1, 2} against {1, 2, 3} gives
  // -1 here.
  return Sign(valueLen, fieldLen);
}

// An ordinal comparison takes precedence over coCaseInsensitive. The result of strcmp is reduced
// to its sign because the C library promises no particular size for it.
int TData::CompareAnsiPChars(const char* s1, const char* s2, TCompareOptions options) {
  if (options.Contains(coOrdinalCompare)) {
    const int r = std::strcmp(s1, s2);
    return (r > 0) - (r < 0);
  }
  return CompareStringA(s1, s2, options.Contains(coCaseInsensitive));
}

// In ordinal mode this form uses the stored lengths, so it also sees characters after an embedded
// zero, where the pointer form stops.
int TData::CompareAnsiStrings(const AnsiString& s1, const AnsiString& s2, TCompareOptions options) {
  if (options.Contains(coOrdinalCompare)) {
    const int r = s1.compare(s2);
    return (r > 0) - (r < 0);
  }
  return CompareStringA(s1, s2, options.Contains(coCaseInsensitive));
}

int TData::CompareWideStrings(const std::u16string& s1, const std::u16string& s2,
                              TCompareOptions options) {
  if (options.Contains(coOrdinalCompare)) {
    const int r = s1.compare(s2);
    return (r > 0) - (r < 0);
  }
  return CompareStringW(s1, s2, options.Contains(coCaseInsensitive));
}

// Compares s1 with as much of s2 as s1 is long, so "Smi" against "Smith" gives 0. The collation
// branch passes views to avoid copying the texts.
int TData::CompareWideStringsPartial(const std::u16string& s1, const std::u16string& s2,
                                     TCompareOptions options) {
  if (options.Contains(coOrdinalCompare))
    return CompareWideStrings(s1, s2.substr(0, s1.size()), options);
  return CompareStringW(std::u16string_view(s1).substr(0, s1.size()),
                        std::u16string_view(s2).substr(0, s1.size()),
                        options.Contains(coCaseInsensitive));
}

// The options are tried in a fixed order: substring search, then prefix, then complete comparison.
// When both partial options are set, the substring search decides.
int TData::MatchAnsiStrings(const AnsiString& value, const AnsiString& target,
                            TCompareOptions options) {
  if (options.Contains(coPartialCompare)) {
    // The search itself knows no case, so both texts are converted to upper case first. A result
    // of 1 means not found and carries no order.
    if (options.Contains(coCaseInsensitive))
      return UpperAnsi(target).find(UpperAnsi(value)) != AnsiString::npos ? 0 : 1;
    return target.find(value) != AnsiString::npos ? 0 : 1;
  }
  if (options.Contains(coPartialKey)) {
    // An empty value keeps the whole target, so it matches an empty target and no other. For "Smi"
    // against "Smith", n is 3 and the target is cut to "Smi".
    const size_t n = value.empty() ? target.size() : value.size();
    if (target.size() < n) return 1;
    return CompareAnsiStrings(value, target.substr(0, n), options);
  }
  return CompareAnsiStrings(value, target, options);
}

int TData::MatchWideStrings(const std::u16string& value, const std::u16string& target,
                            TCompareOptions options) {
  if (options.Contains(coPartialCompare)) {
    if (options.Contains(coCaseInsensitive))
      return UpperWide(target).find(UpperWide(value)) != std::u16string::npos ? 0 : 1;
    return target.find(value) != std::u16string::npos ? 0 : 1;
  }
  if (options.Contains(coPartialKey)) {
    // A target shorter than the value cannot begin with it, so the answer is given before the
    // comparison cuts anything.
    if (target.size() < value.size()) return 1;
    return CompareWideStringsPartial(value, target, options);
  }
  return CompareWideStrings(value, target, options);
}

// The options returned here decide how CompareFields orders text. Any other sort type gets an
// empty set, which means a collation comparison that respects case.
TCompareOptions TData::GetSortOptions(const TSortColumn& sortColumn) const {
  switch (sortColumn.SortType) {
    case stCaseInsensitive:
      return {coCaseInsensitive};
    case stBinary:
      return {coOrdinalCompare};
    default:
      return {};
  }
}

}  // namespace vex
