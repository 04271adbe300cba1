// The date and time converters. The text, raw-byte and variant destinations
// follow the rules the integer converters set: text through the text
// writers with csStringTruncated reported as csValueOverflow, raw bytes as
// stored (width 4, 8 or 16) with the writer's status, a VT_DATE variant.
#include <cmath>
#include <cstring>

#include "CRDataTypeMap_Blob.h"
#include "CRDataTypeMap_DateTime.h"
#include "CRDataTypeMap_Values.h"
#include "CRSQLTimeStamp.h"
#include "CodePages.h"
#include "DateUtils.h"
#include "MemData.h"
#include "Variants.h"

namespace vex {

namespace {

constexpr int32_t kMaxDayNumber = 3652059;                      // 9999-12-31
constexpr TTimeStamp kZeroStamp{.Time = 0, .Date = DateDelta};  // 1899-12-30 00:00

bool IsValidDate(int32_t date) { return date > 0 && date <= kMaxDayNumber; }
bool IsValidTime(int32_t time) { return time >= 0; }

// The dtDateTime split: the stored milliseconds rounded (ties to even) and
// cut into day number and time, each part replaced by its substitute when
// invalid. False when a part was invalid.
//
// The framework's split raises for a stored 0, and a value within the first
// day (day number 0) raised later where a date-time is made of it; both are
// invalid values here, as is anything beyond 9999-12-31 or not a number.
// needDate false (the time member) accepts day number 0: only the time of
// day is kept. Pinned by DateTimeConvertersTest.ValuesTheFrameworkRaisedFor.
bool SplitDateTime(double milliseconds, bool needDate, TTimeStamp& stamp) {
  const double rounded = std::nearbyint(milliseconds);
  constexpr double kLimit = (static_cast<double>(kMaxDayNumber) + 1) * MSecsPerDay;
  if (rounded == 0 || !(std::fabs(rounded) < kLimit)) {
    stamp = kZeroStamp;
    return false;
  }
  const int64_t total = static_cast<int64_t>(rounded);
  stamp.Date = static_cast<int32_t>(total / MSecsPerDay);
  stamp.Time = static_cast<int32_t>(total % MSecsPerDay);
  bool valid = true;
  if (stamp.Date < 0 || (needDate && stamp.Date == 0)) {
    stamp.Date = DateDelta;
    valid = false;
  }
  if (stamp.Time < 0) {
    stamp.Time = 0;
    valid = false;
  }
  return valid;
}

// A timestamp record checked (ValidateSQLTimeStamp) and turned into a
// timestamp; a blank record is 1899-12-30 00:00. An invalid record gives the
// substitute and csInvalidSQLTimeStampValue.
//
// The framework's encoding raised for a record the check lets through: a
// year outside 1..9999, fractions of 1000 or more, and a date part of zeros
// with a time of day. The first two are invalid records here; the last is
// read as that time of day on 1899-12-30 (DateTimeConvertersTest.ValuesTheFrameworkRaisedFor).
TConvertStatus ConvertSQLTimeStamp(const TSQLTimeStamp& record, TTimeStamp& stamp) {
  TSQLTimeStamp checked;
  if (TConverterHelpers::ValidateSQLTimeStamp(record, &checked) != csSuccess ||
      record.Fractions >= 1000 ||
      ((record.Year != 0 || record.Month != 0 || record.Day != 0) &&
       (record.Year < 1 || record.Year > 9999))) {
    stamp = kZeroStamp;
    return csInvalidSQLTimeStampValue;
  }
  if (record.Year == 0 && record.Month == 0 && record.Day == 0) {
    stamp.Date = DateDelta;
    stamp.Time = ((record.Hour * 60 + record.Minute) * 60 + record.Second) * 1000 +
                 static_cast<int32_t>(record.Fractions);
    return csSuccess;
  }
  stamp = DateTimeToTimeStamp(SQLTimeStampToDateTime(record));
  return csSuccess;
}

// ---- Date-to-date members ----

enum class TPart { Date, Time };

// dtDateTime or dtSQLTimeStamp into dtDate / dtTime: the lost part makes
// csDataTruncated (written only with IgnoreConvertErrors).
TConvertStatus WritePart(TConvertInfo& convertInfo, TConvertStatus status, const TTimeStamp& stamp,
                         TPart part) {
  if (status != csSuccess && !convertInfo.IgnoreConvertErrors) return status;
  if (status == csSuccess) {
    const bool lost =
        part == TPart::Date ? stamp.Time != 0 : stamp.Date != 0 && stamp.Date != DateDelta;
    if (lost) {
      status = csDataTruncated;
      if (!convertInfo.IgnoreConvertErrors) return status;
    }
  }
  WriteValue<int32_t>(convertInfo.Dest, part == TPart::Date ? stamp.Date : stamp.Time);
  return status;
}

// The source as a timestamp, with its status (substitutes in place).
TConvertStatus ReadDate(const TConvertInfo& convertInfo, TTimeStamp& stamp) {
  stamp = TTimeStamp{.Time = 0, .Date = ReadValue<int32_t>(convertInfo.Source)};
  if (IsValidDate(stamp.Date)) return csSuccess;
  stamp.Date = DateDelta;
  return csInvalidDateTimeValue;
}

TConvertStatus ReadTime(const TConvertInfo& convertInfo, TTimeStamp& stamp) {
  stamp = TTimeStamp{.Time = ReadValue<int32_t>(convertInfo.Source), .Date = DateDelta};
  if (IsValidTime(stamp.Time)) return csSuccess;
  stamp.Time = 0;
  return csInvalidDateTimeValue;
}

TConvertStatus ReadDateTime(const TConvertInfo& convertInfo, TTimeStamp& stamp,
                            bool needDate = true) {
  return SplitDateTime(ReadValue<double>(convertInfo.Source), needDate, stamp)
             ? csSuccess
             : csInvalidDateTimeValue;
}

TConvertStatus ReadDateTimeWithDate(const TConvertInfo& convertInfo, TTimeStamp& stamp) {
  return ReadDateTime(convertInfo, stamp);
}

TConvertStatus ReadSQLTimeStamp(const TConvertInfo& convertInfo, TTimeStamp& stamp) {
  return ConvertSQLTimeStamp(ReadValue<TSQLTimeStamp>(convertInfo.Source), stamp);
}

using TStampReader = TConvertStatus (*)(const TConvertInfo&, TTimeStamp&);

TConvertStatus ToDateTime(TConvertInfo& convertInfo, TStampReader read) {
  TTimeStamp stamp;
  const TConvertStatus status = read(convertInfo, stamp);
  if (status != csSuccess && !convertInfo.IgnoreConvertErrors) return status;
  WriteValue<double>(convertInfo.Dest, TimeStampToMSecs(stamp));
  return status;
}

TConvertStatus ToSQLTimeStamp(TConvertInfo& convertInfo, TStampReader read) {
  TTimeStamp stamp;
  const TConvertStatus status = read(convertInfo, stamp);
  if (status != csSuccess && !convertInfo.IgnoreConvertErrors) return status;
  WriteValue<TSQLTimeStamp>(convertInfo.Dest, DateTimeToSQLTimeStamp(TimeStampToDateTime(stamp)));
  return status;
}

TConvertStatus ToVariant(TConvertInfo& convertInfo, TStampReader read) {
  TTimeStamp stamp;
  const TConvertStatus status = read(convertInfo, stamp);
  if (status != csSuccess && !convertInfo.IgnoreConvertErrors) return status;
  TConverterHelpers::VariantObjectInSlot(convertInfo.Dest)
      ->SetValue(Variant::FromDateTime(TimeStampToDateTime(stamp)));
  return status;
}

// ---- Text ----

enum class TTextDest { AStr, ExtAStr, WStr, ExtWStr };

// The text through the destination's writer, always (an invalid value
// writes the empty text); csStringTruncated is reported as csValueOverflow
// and an invalid value's status wins.
TConvertStatus WriteText(TConvertInfo& convertInfo, TTextDest dest, const std::string& text,
                         TConvertStatus valueStatus) {
  TConvertInfo& ci = convertInfo;
  ci.SourceLen = -1;
  TConvertStatus status;
  if (dest == TTextDest::AStr || dest == TTextDest::ExtAStr) {
    const AnsiString ansi = Utf8ToAnsi(text);
    status = dest == TTextDest::AStr
                 ? TConverterHelpers::WriteAStr(ansi.c_str(), 0, ci.SourceLen, ci.Dest, 0,
                                                ci.DestLen, ci.IgnoreConvertErrors)
                 : TConverterHelpers::WriteExtAStr(ci.StringHeap, ansi.c_str(), 0, ci.SourceLen,
                                                   ci.Dest, 0, ci.DestLen, ci.IgnoreConvertErrors);
  } else {
    const std::u16string wide = Utf8ToUtf16(text);
    status = dest == TTextDest::WStr
                 ? TConverterHelpers::WriteWStr(wide.c_str(), 0, ci.SourceLen, ci.Dest, 0,
                                                ci.DestLen, ci.IgnoreConvertErrors)
                 : TConverterHelpers::WriteExtWStr(ci.StringHeap, wide.c_str(), 0, ci.SourceLen,
                                                   ci.Dest, 0, ci.DestLen, ci.IgnoreConvertErrors);
  }
  if (valueStatus != csSuccess) return valueStatus;
  return status == csStringTruncated ? csValueOverflow : status;
}

enum class TTextKind { Date, Time, DateTime };

// The text of a valid value: with the map rule's format shortened to the
// destination's length, or the default form of its kind.
std::string FormatStamp(const TConvertInfo& convertInfo, const TTimeStamp& stamp, TTextKind kind) {
  std::string format =
      TConverterHelpers::ShortenDateTimeFormat(convertInfo.Format, convertInfo.DestLen);
  if (format.empty()) {
    const TFormatSettings& s = FormatSettings();
    format = kind == TTextKind::Date   ? s.ShortDateFormat
             : kind == TTextKind::Time ? s.LongTimeFormat
                                       : s.ShortDateFormat + " " + s.LongTimeFormat;
  }
  return FormatDateTime(format, TimeStampToDateTime(stamp));
}

TConvertStatus ToText(TConvertInfo& convertInfo, TTextDest dest, TStampReader read,
                      TTextKind kind) {
  TTimeStamp stamp;
  const TConvertStatus status = read(convertInfo, stamp);
  const std::string text = status == csSuccess ? FormatStamp(convertInfo, stamp, kind) : "";
  return WriteText(convertInfo, dest, text, status);
}

// A timestamp record is written from its own fields, without validation.
TConvertStatus SQLTimeStampToText(TConvertInfo& convertInfo, TTextDest dest) {
  const std::string format =
      TConverterHelpers::ShortenDateTimeFormat(convertInfo.Format, convertInfo.DestLen);
  std::string text;
  SQLTimeStampToString(text, format, ReadValue<TSQLTimeStamp>(convertInfo.Source),
                       FormatSettings());
  return WriteText(convertInfo, dest, text, csSuccess);
}

// ---- Raw bytes ----

enum class TByteDest { Bytes, VarBytes, ExtVarBytes, Blob };

// The stored bytes of the source (width 4, 8 or 16), without a validity
// check; the writer works on a copy of DestLen.
TConvertStatus ToBytes(TConvertInfo& convertInfo, TByteDest dest, int width) {
  TConvertInfo& ci = convertInfo;
  ci.SourceLen = width;
  int destLen = ci.DestLen;
  switch (dest) {
    case TByteDest::Bytes:
      return TConverterHelpers::WriteBufToBytes(ci.Source, 0, ci.SourceLen, ci.Dest, 0, destLen,
                                                ci.IgnoreConvertErrors);
    case TByteDest::VarBytes:
      return TConverterHelpers::WriteBufToVarBytes(ci.Source, 0, ci.SourceLen, ci.Dest, 0, destLen,
                                                   ci.IgnoreConvertErrors);
    case TByteDest::ExtVarBytes:
      return TConverterHelpers::WriteBufToExtVarBytes(ci.StringHeap, ci.Source, 0, ci.SourceLen,
                                                      ci.Dest, 0, destLen, ci.IgnoreConvertErrors);
    case TByteDest::Blob:
      return TBlobConverters::WriteBufToBlob(ci.Source, 0, ci.SourceLen, ci.Dest, 0, destLen,
                                             ci.IgnoreConvertErrors);
  }
  return csSuccess;
}

constexpr int kDateWidth = 4;
constexpr int kTimeWidth = 4;
constexpr int kDateTimeWidth = 8;
constexpr int kSQLTimeStampWidth = static_cast<int>(sizeof(TSQLTimeStamp));

}  // namespace

// ---- Between the temporal types ----

TConvertStatus TDateTimeConverters::DateToDateTime(TConvertInfo& convertInfo) {
  return ToDateTime(convertInfo, ReadDate);
}
TConvertStatus TDateTimeConverters::TimeToDateTime(TConvertInfo& convertInfo) {
  return ToDateTime(convertInfo, ReadTime);
}
TConvertStatus TDateTimeConverters::DateToSQLTimeStamp(TConvertInfo& convertInfo) {
  return ToSQLTimeStamp(convertInfo, ReadDate);
}
TConvertStatus TDateTimeConverters::TimeToSQLTimeStamp(TConvertInfo& convertInfo) {
  return ToSQLTimeStamp(convertInfo, ReadTime);
}

TConvertStatus TDateTimeConverters::DateTimeToDate(TConvertInfo& convertInfo) {
  TTimeStamp stamp;
  const TConvertStatus status = ReadDateTime(convertInfo, stamp);
  return WritePart(convertInfo, status, stamp, TPart::Date);
}
TConvertStatus TDateTimeConverters::DateTimeToTime(TConvertInfo& convertInfo) {
  TTimeStamp stamp;
  const TConvertStatus status = ReadDateTime(convertInfo, stamp, false);
  return WritePart(convertInfo, status, stamp, TPart::Time);
}
TConvertStatus TDateTimeConverters::DateTimeToSQLTimeStamp(TConvertInfo& convertInfo) {
  return ToSQLTimeStamp(convertInfo, ReadDateTimeWithDate);
}

TConvertStatus TDateTimeConverters::SQLTimeStampToDate(TConvertInfo& convertInfo) {
  TTimeStamp stamp;
  const TConvertStatus status = ReadSQLTimeStamp(convertInfo, stamp);
  return WritePart(convertInfo, status, stamp, TPart::Date);
}
TConvertStatus TDateTimeConverters::SQLTimeStampToTime(TConvertInfo& convertInfo) {
  TTimeStamp stamp;
  const TConvertStatus status = ReadSQLTimeStamp(convertInfo, stamp);
  return WritePart(convertInfo, status, stamp, TPart::Time);
}
TConvertStatus TDateTimeConverters::SQLTimeStampToDateTime(TConvertInfo& convertInfo) {
  return ToDateTime(convertInfo, ReadSQLTimeStamp);
}

// ---- Text, bytes and variants ----

#define VEX_TEMPORAL_TEXT(Src, Reader, Kind)                                      \
  TConvertStatus TDateTimeConverters::Src##ToAStr(TConvertInfo& convertInfo) {    \
    return ToText(convertInfo, TTextDest::AStr, Reader, TTextKind::Kind);         \
  }                                                                               \
  TConvertStatus TDateTimeConverters::Src##ToExtAStr(TConvertInfo& convertInfo) { \
    return ToText(convertInfo, TTextDest::ExtAStr, Reader, TTextKind::Kind);      \
  }                                                                               \
  TConvertStatus TDateTimeConverters::Src##ToWStr(TConvertInfo& convertInfo) {    \
    return ToText(convertInfo, TTextDest::WStr, Reader, TTextKind::Kind);         \
  }                                                                               \
  TConvertStatus TDateTimeConverters::Src##ToExtWStr(TConvertInfo& convertInfo) { \
    return ToText(convertInfo, TTextDest::ExtWStr, Reader, TTextKind::Kind);      \
  }

VEX_TEMPORAL_TEXT(Date, ReadDate, Date)
VEX_TEMPORAL_TEXT(Time, ReadTime, Time)
VEX_TEMPORAL_TEXT(DateTime, ReadDateTimeWithDate, DateTime)
#undef VEX_TEMPORAL_TEXT

TConvertStatus TDateTimeConverters::SQLTimeStampToAStr(TConvertInfo& convertInfo) {
  return SQLTimeStampToText(convertInfo, TTextDest::AStr);
}
TConvertStatus TDateTimeConverters::SQLTimeStampToExtAStr(TConvertInfo& convertInfo) {
  return SQLTimeStampToText(convertInfo, TTextDest::ExtAStr);
}
TConvertStatus TDateTimeConverters::SQLTimeStampToWStr(TConvertInfo& convertInfo) {
  return SQLTimeStampToText(convertInfo, TTextDest::WStr);
}
TConvertStatus TDateTimeConverters::SQLTimeStampToExtWStr(TConvertInfo& convertInfo) {
  return SQLTimeStampToText(convertInfo, TTextDest::ExtWStr);
}

#define VEX_TEMPORAL_BYTES(Src, Width)                                                \
  TConvertStatus TDateTimeConverters::Src##ToBytes(TConvertInfo& convertInfo) {       \
    return ToBytes(convertInfo, TByteDest::Bytes, Width);                             \
  }                                                                                   \
  TConvertStatus TDateTimeConverters::Src##ToVarBytes(TConvertInfo& convertInfo) {    \
    return ToBytes(convertInfo, TByteDest::VarBytes, Width);                          \
  }                                                                                   \
  TConvertStatus TDateTimeConverters::Src##ToExtVarBytes(TConvertInfo& convertInfo) { \
    return ToBytes(convertInfo, TByteDest::ExtVarBytes, Width);                       \
  }                                                                                   \
  TConvertStatus TDateTimeConverters::Src##ToBlob(TConvertInfo& convertInfo) {        \
    return ToBytes(convertInfo, TByteDest::Blob, Width);                              \
  }

VEX_TEMPORAL_BYTES(Date, kDateWidth)
VEX_TEMPORAL_BYTES(Time, kTimeWidth)
VEX_TEMPORAL_BYTES(DateTime, kDateTimeWidth)
VEX_TEMPORAL_BYTES(SQLTimeStamp, kSQLTimeStampWidth)
#undef VEX_TEMPORAL_BYTES

// The framework raised for an invalid day number or time here; they are
// invalid values with the substitute like everywhere else
// (DateTimeConvertersTest.Variants).
TConvertStatus TDateTimeConverters::DateToVariant(TConvertInfo& convertInfo) {
  return ToVariant(convertInfo, ReadDate);
}
TConvertStatus TDateTimeConverters::TimeToVariant(TConvertInfo& convertInfo) {
  return ToVariant(convertInfo, ReadTime);
}
TConvertStatus TDateTimeConverters::DateTimeToVariant(TConvertInfo& convertInfo) {
  return ToVariant(convertInfo, ReadDateTimeWithDate);
}
TConvertStatus TDateTimeConverters::SQLTimeStampToVariant(TConvertInfo& convertInfo) {
  return ToVariant(convertInfo, ReadSQLTimeStamp);
}

}  // namespace vex
