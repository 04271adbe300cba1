// The string parsing converters: text into numbers, Booleans, dates and
// times.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "CRDataTypeMap_String.h"
#include "CRDataTypeMap_StringParse.h"
#include "CRDataTypeMap_Values.h"
#include "CRFunctions.h"
#include "CodePages.h"
#include "DateUtils.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Relies on the numeric order of TConvertStatus: csSuccess must compare lowest, or a failure could
// be hidden by a success.
TConvertStatus Worse(TConvertStatus a, TConvertStatus b) { return std::max(a, b); }

// The source text as UTF-8 (ANSI text through the process code page),
// untrimmed.
enum class TTextSource { AStr, ExtAStr, WStr, ExtWStr };

// Reads through TStringConverters and brings all four forms to UTF-8, so each To function below is
// written once and not per source form.
template <TTextSource Source>
std::string ReadText(const TConvertInfo& convertInfo) {
  if constexpr (Source == TTextSource::AStr)
    return AnsiToUtf8(TStringConverters::ReadAStrSource(convertInfo));
  if constexpr (Source == TTextSource::ExtAStr)
    return AnsiToUtf8(TStringConverters::ReadExtAStrSource(convertInfo));
  if constexpr (Source == TTextSource::WStr)
    return Utf16ToUtf8(TStringConverters::ReadWStrSource(convertInfo));
  if constexpr (Source == TTextSource::ExtWStr)
    return Utf16ToUtf8(TStringConverters::ReadExtWStrSource(convertInfo));
}

// After a false return no caller uses what is left in value: they put 0 in its place or return.
bool ParseFloat(const std::string& text, long double& value) {
  return TryStrToFloat(text, value, FormatSettings());
}

// ---- Integers ----

// An integer text, else a number inside the signed 64-bit range truncated
// toward zero; 0 for anything else.
TConvertStatus ParseInt64(const std::string& text, int64_t& value) {
  // Tried first so that plain integers keep every digit; only other spellings, such as "12.7" or
  // "1E3", go through floating point.
  if (TryStrToInt64(text, value)) return csSuccess;
  // Set before the checks below, so both early returns hand back 0, the substitute that is stored
  // when errors are ignored.
  value = 0;
  long double number;
  if (!ParseFloat(text, number)) return csInvalidIntegerValue;
  // Must come before the cast, since converting a floating-point number outside the integer range
  // is undefined. "1E19" ends here with csValueOutOfRange and 0.
  if (number < -9223372036854775808.0L || number > 9223372036854775807.0L) return csValueOutOfRange;
  const long double whole = std::trunc(number);
  value = static_cast<int64_t>(whole);
  // "12.7" gives 12 and "-12.7" gives -12, both with csFractionTruncated; "1E3" gives 1000 with
  // csSuccess.
  return whole != number ? csFractionTruncated : csSuccess;
}

// The same scheme as ParseInt64 for the unsigned range.
TConvertStatus ParseUInt64(const std::string& text, uint64_t& value) {
  if (TryParseUInt64(text, value)) return csSuccess;
  value = 0;
  long double number;
  if (!ParseFloat(text, number)) return csInvalidIntegerValue;
  // The sign is tested before truncation, so "-0.5" is out of range here, while ParseInt64 turns
  // it into 0 with csFractionTruncated.
  if (number < 0 || number > 18446744073709551615.0L) return csValueOutOfRange;
  const long double whole = std::trunc(number);
  value = static_cast<uint64_t>(whole);
  return whole != number ? csFractionTruncated : csSuccess;
}

using TFitInt64 = TConvertStatus (*)(int64_t value, void* dest, bool ignoreErrors);

// 8 to 32 bits: the parse, then the destination's fit; the worse status.
TConvertStatus ToNarrowInteger(const std::string& text, TConvertInfo& convertInfo, TFitInt64 fit) {
  int64_t value;
  const TConvertStatus status = ParseInt64(Trim(text), value);
  // A lost fraction counts as a failure too: "12.7" is refused with Dest untouched unless errors
  // are ignored.
  if (status != csSuccess && !convertInfo.IgnoreConvertErrors) return status;
  // Reached after a failed parse only when errors are ignored. For "12.7" the fit receives 12, and
  // csFractionTruncated survives even if the fit itself succeeds.
  return Worse(status, fit(value, convertInfo.Dest, convertInfo.IgnoreConvertErrors));
}

// The functions from here on are named To plus the data type without dt, because
// VEX_PARSE_CONVERTER builds that name; a rename must be made in both places.
TConvertStatus ToInt8(const std::string& text, TConvertInfo& convertInfo) {
  return ToNarrowInteger(text, convertInfo, TConverterHelpers::FitInt64ToInt8);
}
// The text is still parsed as a signed number, so "-1" reaches the fit as -1 and it is the fit
// that judges the sign.
TConvertStatus ToUInt8(const std::string& text, TConvertInfo& convertInfo) {
  return ToNarrowInteger(text, convertInfo, TConverterHelpers::FitInt64ToUInt8);
}
TConvertStatus ToInt16(const std::string& text, TConvertInfo& convertInfo) {
  return ToNarrowInteger(text, convertInfo, TConverterHelpers::FitInt64ToInt16);
}
TConvertStatus ToUInt16(const std::string& text, TConvertInfo& convertInfo) {
  return ToNarrowInteger(text, convertInfo, TConverterHelpers::FitInt64ToUInt16);
}
TConvertStatus ToInt32(const std::string& text, TConvertInfo& convertInfo) {
  return ToNarrowInteger(text, convertInfo, TConverterHelpers::FitInt64ToInt32);
}
// The signed 64-bit parse covers the whole unsigned 32-bit range, up to 4294967295, so no unsigned
// parse is needed.
TConvertStatus ToUInt32(const std::string& text, TConvertInfo& convertInfo) {
  return ToNarrowInteger(text, convertInfo, TConverterHelpers::FitInt64ToUInt32);
}

// The parse already checks the destination's range, so there is no fit step. With errors ignored,
// "12.7" stores 12 and still returns csFractionTruncated.
TConvertStatus ToInt64(const std::string& text, TConvertInfo& convertInfo) {
  int64_t value;
  const TConvertStatus status = ParseInt64(Trim(text), value);
  if (status == csSuccess || convertInfo.IgnoreConvertErrors) WriteValue(convertInfo.Dest, value);
  return status;
}

// Needs the unsigned parse: values above 9223372036854775807 would not pass ParseInt64.
TConvertStatus ToUInt64(const std::string& text, TConvertInfo& convertInfo) {
  uint64_t value;
  const TConvertStatus status = ParseUInt64(Trim(text), value);
  if (status == csSuccess || convertInfo.IgnoreConvertErrors) WriteValue(convertInfo.Dest, value);
  return status;
}

// ---- Floating point and decimals ----

TConvertStatus ToSingle(const std::string& text, TConvertInfo& convertInfo) {
  // The bound is the decimal constant, not the largest single value.
  constexpr long double kLimit = 3.4E38L;
  long double number;
  TConvertStatus status = csSuccess;
  // Unparsable text is replaced by 0, a number out of range by the limit with its sign: "1E39"
  // becomes 3.4E38 and "-1E39" becomes -3.4E38. The limit lies just below the largest single, so
  // the cast stays finite, but a number between the two is refused as well.
  if (!ParseFloat(Trim(text), number)) {
    status = csInvalidNumericValue;
    number = 0;
  } else if (number < -kLimit || number > kLimit) {
    status = csValueOutOfRange;
    number = number < 0 ? -kLimit : kLimit;
  }
  // The substitute is stored only when errors are ignored; otherwise Dest keeps its old content.
  if (status == csSuccess || convertInfo.IgnoreConvertErrors)
    WriteValue(convertInfo.Dest, static_cast<float>(number));
  return status;
}

// The parse reads the extended range, which is wider than a double's: a
// number beyond the double range is out of range here, its substitute the
// largest double with its sign, rather than an infinity stored as a value
// (StringParseConvertersTest.FloatBeyondDoubleRange).
TConvertStatus ToFloat(const std::string& text, TConvertInfo& convertInfo) {
  long double number;
  TConvertStatus status = csSuccess;
  // With errors ignored, "1E400" is stored as DBL_MAX and "abc" as 0, each with its own status.
  if (!ParseFloat(Trim(text), number)) {
    status = csInvalidNumericValue;
    number = 0;
  } else if (number < -DBL_MAX || number > DBL_MAX) {
    status = csValueOutOfRange;
    number = number < 0 ? -DBL_MAX : DBL_MAX;
  }
  if (status == csSuccess || convertInfo.IgnoreConvertErrors)
    WriteValue(convertInfo.Dest, static_cast<double>(number));
  return status;
}

// dtExtended: the 10 bytes of the x87 extended value.
constexpr size_t kExtendedSize = 10;

// Has no range branch, unlike ToSingle and ToFloat, because the parse result already has the
// destination's format.
TConvertStatus ToExtended(const std::string& text, TConvertInfo& convertInfo) {
  long double number;
  TConvertStatus status = csSuccess;
  if (!ParseFloat(Trim(text), number)) {
    status = csInvalidNumericValue;
    number = 0;
  }
  // In memory a long double is usually padded to 12 or 16 bytes. Copying sizeof number instead of
  // the 10 value bytes would overwrite whatever follows the field.
  if (status == csSuccess || convertInfo.IgnoreConvertErrors)
    std::memcpy(convertInfo.Dest, &number, kExtendedSize);
  return status;
}

TConvertStatus ToBCD(const std::string& text, TConvertInfo& convertInfo) {
  long double number;
  TConvertStatus status = csSuccess;
  if (!ParseFloat(Trim(text), number)) {
    status = csInvalidNumericValue;
    // Returns before ExtendedToBCDValue is called, so a refused text leaves Dest untouched.
    if (!convertInfo.IgnoreConvertErrors) return status;
    number = 0;
  }
  // DestLen and DestScale set the limits the number is fitted to. A substituted 0 takes the same
  // way, and Worse keeps the parse failure in the result.
  return Worse(status, TConverterHelpers::ExtendedToBCDValue(
                           number, convertInfo.Dest, convertInfo.DestLen, convertInfo.DestScale,
                           convertInfo.IgnoreConvertErrors));
}

TConvertStatus ToFMTBCD(const std::string& text, TConvertInfo& convertInfo) {
  TBcd value;
  TConvertStatus status = csSuccess;
  // Parsed straight into a decimal, not through the long double used by ToBCD, so no binary
  // rounding is introduced here.
  if (!TryStrToBcd(Trim(text), value, FormatSettings())) {
    status = csInvalidNumericValue;
    if (!convertInfo.IgnoreConvertErrors) return status;
    // The zero decimal: precision 8, 2 places.
    value = TBcd{};
    // The value was cleared just before, so only these two fields need setting; the 2 leaves the
    // sign clear.
    value.Precision = 8;
    value.SignSpecialPlaces = 2;
  }
  return Worse(
      status, TConverterHelpers::FitFMTBCD(value, convertInfo.Dest, convertInfo.DestLen,
                                           convertInfo.DestScale, convertInfo.IgnoreConvertErrors));
}

// ---- Booleans, dates and times ----

TConvertStatus ToBool(const std::string& text, TConvertInfo& convertInfo) {
  // The helper parses, judges and writes Dest, so there is no store step here.
  return TConverterHelpers::StringToBool(Trim(text), convertInfo.Dest,
                                         convertInfo.IgnoreConvertErrors);
}

// The date helpers trim the text themselves.
TConvertStatus ToDate(const std::string& text, TConvertInfo& convertInfo) {
  // Starts at 0 so that a defined value is stored even if the helper reports a failure without
  // setting it.
  int32_t day = 0;
  const TConvertStatus status = TConverterHelpers::StringToDate(text, convertInfo.Format, day,
                                                                convertInfo.IgnoreConvertErrors);
  // csDataTruncated is stored even when errors are not ignored, unlike the other failures; the
  // caller still gets the status.
  if (status == csSuccess || status == csDataTruncated || convertInfo.IgnoreConvertErrors)
    WriteValue(convertInfo.Dest, day);
  return status;
}

TConvertStatus ToTime(const std::string& text, TConvertInfo& convertInfo) {
  int32_t milliseconds = 0;
  const TConvertStatus status = TConverterHelpers::StringToTime(
      text, convertInfo.Format, milliseconds, convertInfo.IgnoreConvertErrors);
  // Has no exception for csDataTruncated, in contrast to ToDate: any status but success needs
  // IgnoreConvertErrors to be stored.
  if (status == csSuccess || convertInfo.IgnoreConvertErrors)
    WriteValue(convertInfo.Dest, milliseconds);
  return status;
}

// The parsed date-time, or 0 (1899-12-30 00:00) with csInvalidDateTimeValue.
TConvertStatus ParseDateTime(const std::string& text, const TConvertInfo& convertInfo,
                             TDateTime& value) {
  // Does not look at IgnoreConvertErrors; both callers decide for themselves whether the
  // substitute is stored.
  if (TConverterHelpers::StringToDateTime(text, convertInfo.Format, value)) return csSuccess;
  value = 0;
  return csInvalidDateTimeValue;
}

TConvertStatus ToDateTime(const std::string& text, TConvertInfo& convertInfo) {
  TDateTime value;
  const TConvertStatus status = ParseDateTime(text, convertInfo, value);
  // Dest receives a count of milliseconds, not the TDateTime itself. The substitute 0 is converted
  // like any other value, so it is stored as the milliseconds of 1899-12-30.
  if (status == csSuccess || convertInfo.IgnoreConvertErrors)
    WriteValue(convertInfo.Dest, TimeStampToMSecs(DateTimeToTimeStamp(value)));
  return status;
}

// Differs from ToDateTime only in the stored form, a timestamp record in place of a millisecond
// count.
TConvertStatus ToSQLTimeStamp(const std::string& text, TConvertInfo& convertInfo) {
  TDateTime value;
  const TConvertStatus status = ParseDateTime(text, convertInfo, value);
  if (status == csSuccess || convertInfo.IgnoreConvertErrors)
    WriteValue(convertInfo.Dest, DateTimeToSQLTimeStamp(value));
  return status;
}

}  // namespace

// The body calls To##Dst unqualified from inside a member function, so class scope is searched
// first: a member of that name in TStringParseConverters or its base would hide the function
// above.
#define VEX_PARSE_CONVERTER(Src, Dst)                                              \
  TConvertStatus TStringParseConverters::Src##To##Dst(TConvertInfo& convertInfo) { \
    return To##Dst(ReadText<TTextSource::Src>(convertInfo), convertInfo);          \
  }

// Src is pasted into the method name and also names the TTextSource value, so these four words
// must match the enumerators exactly.
#define VEX_PARSE_CONVERTERS(Dst)   \
  VEX_PARSE_CONVERTER(AStr, Dst)    \
  VEX_PARSE_CONVERTER(ExtAStr, Dst) \
  VEX_PARSE_CONVERTER(WStr, Dst)    \
  VEX_PARSE_CONVERTER(ExtWStr, Dst)

// Each line defines four methods and needs a To function of that name above and four declarations
// in the class. Currency has no line, as its storage is that of Float.
VEX_PARSE_CONVERTERS(Int8)
VEX_PARSE_CONVERTERS(UInt8)
VEX_PARSE_CONVERTERS(Int16)
VEX_PARSE_CONVERTERS(UInt16)
VEX_PARSE_CONVERTERS(Int32)
VEX_PARSE_CONVERTERS(UInt32)
VEX_PARSE_CONVERTERS(Int64)
VEX_PARSE_CONVERTERS(UInt64)
VEX_PARSE_CONVERTERS(Single)
VEX_PARSE_CONVERTERS(Float)
VEX_PARSE_CONVERTERS(Extended)
VEX_PARSE_CONVERTERS(BCD)
VEX_PARSE_CONVERTERS(FMTBCD)
VEX_PARSE_CONVERTERS(Bool)
VEX_PARSE_CONVERTERS(Date)
VEX_PARSE_CONVERTERS(Time)
VEX_PARSE_CONVERTERS(DateTime)
VEX_PARSE_CONVERTERS(SQLTimeStamp)

#undef VEX_PARSE_CONVERTERS
#undef VEX_PARSE_CONVERTER

}  // namespace vex
