// Field values as variants, date forms and rounding to a field's scale.
#include <cmath>
#include <cstring>

#include "Exceptions.h"
#include "MemData.h"
#include "MemUtils.h"
#include "SysUtils.h"

namespace vex {

namespace {

[[noreturn]] void CannotConvert() { throw EConvertError("Cannot convert type"); }

// Accepts two separate runs of type codes. The codes between them are left out, so callers test
// for strings and Booleans on their own.
bool IsNumericKind(TVarType t) {
  return (t >= varSmallint && t <= varCurrency) || (t >= varShortInt && t <= varUInt64);
}

constexpr TVarType kByteArray = varArray | varByte;

// Drops spaces and control characters (codes 0 to 32) from the end only. The unsigned cast matters
// where char is signed: without it, bytes of 128 and above would count as negative and be trimmed
// too.
AnsiString TrimEndControls(AnsiString text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
  return text;
}

std::u16string TrimEndControls(std::u16string text) {
  while (!text.empty() && text.back() <= 32) text.pop_back();
  return text;
}

// Copying through memcpy lets a value be read from a record offset that is not aligned for T,
// which a plain pointer cast would not allow.
template <class T>
T ReadAs(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void WriteAs(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The blob whose handle a slot holds (nil when none); a stale handle is refused.
TBlob* SlotBlob(const void* dataBuf) {
  auto* blob = static_cast<TBlob*>(HandleToObject(Marshal::ReadIntPtr(dataBuf)));
  if (blob != nullptr) TBlob::CheckBlob(blob);
  return blob;
}

}  // namespace

// Decodes one slot into a variant according to dataType. Null flags are not looked at here, so
// GetFieldAsVariant and GetMappedFieldAsVariant settle null before they call. Text length comes
// from the terminator and variable byte data from its own prefix; fieldLength is used for dtBytes
// alone.
void TData::GetDataAsVariant(void* dataBuf, Word dataType, Word subDataType, int fieldLength,
                             bool hasParent, bool isFixed, Variant& value, bool useRollback) {
  (void)subDataType;
  const char* buf = static_cast<const char*>(dataBuf);
  // Fixed and variable length text have separate trim options; isFixed decides which one applies
  // to the two string cases below.
  const bool trim = isFixed ? FTrimFixedChar : FTrimVarChar;
  switch (dataType) {
    case dtAStr:
    case dtExtAStr: {
      // dtAStr keeps its characters in the slot itself, while dtExtAStr keeps a pointer to them. A
      // nil pointer reads as an empty string, not as Null.
      const char* text =
          dataType == dtAStr ? buf : static_cast<const char*>(Marshal::ReadIntPtr(buf));
      AnsiString s = text != nullptr ? AnsiString(text) : AnsiString();
      value = Variant::FromAnsi(trim ? TrimEndControls(std::move(s)) : std::move(s));
      break;
    }
    case dtWStr:
    case dtExtWStr: {
      const char16_t* text = dataType == dtWStr
                                 ? reinterpret_cast<const char16_t*>(buf)
                                 : static_cast<const char16_t*>(Marshal::ReadIntPtr(buf));
      std::u16string s = text != nullptr
                             ? std::u16string(text, static_cast<size_t>(WideStrLength(text)))
                             : std::u16string();
      value = trim ? Variant(TrimEndControls(std::move(s))) : Variant::FromOleStr(std::move(s));
      break;
    }
    case dtInt8:
      value = Variant(ReadAs<int8_t>(buf));
      break;
    case dtInt16:
      value = Variant(ReadAs<int16_t>(buf));
      break;
    case dtInt32:
      value = Variant(ReadAs<int32_t>(buf));
      break;
    case dtInt64:
      value = Variant(ReadAs<int64_t>(buf));
      break;
    case dtUInt8:
      value = Variant(ReadAs<uint8_t>(buf));
      break;
    case dtUInt16:
      value = Variant(ReadAs<uint16_t>(buf));
      break;
    case dtUInt32:
      value = Variant(ReadAs<uint32_t>(buf));
      break;
    case dtUInt64:
      value = Variant(ReadAs<uint64_t>(buf));
      break;
    case dtSingle:
      value = Variant(static_cast<double>(ReadAs<float>(buf)));
      break;
    case dtFloat:
    case dtCurrency:
      value = Variant(ReadAs<double>(buf));
      break;
    // The slot holds the raw 64-bit integer of a Currency, so it is taken over without passing
    // through floating point. PutDataAsVariant stores the same raw form.
    case dtBCD:
      value = Variant(Currency::FromRaw(ReadAs<int64_t>(buf)));
      break;
    case dtFMTBCD:
      value = Variant(ReadAs<TBcd>(buf));
      break;
    // The buffer yields a day number on the count that TryMakeDate uses, where 1 January of year 1
    // is day 1. Subtracting kDayOffset turns it into a TDateTime, and the time of day is dropped.
    case dtDate: {
      int32_t day;
      GetDateFromBuf(buf, &day, hasParent, dfDate);
      value = Variant::FromDateTime(static_cast<double>(day) - kDayOffset);
      break;
    }
    // Milliseconds since midnight become a fraction of a day: 06:00 is 21,600,000 of 86,400,000,
    // which gives 0.25.
    case dtTime: {
      int32_t msecs;
      GetDateFromBuf(buf, &msecs, hasParent, dfTime);
      value = Variant::FromDateTime(static_cast<double>(msecs) / MSecsPerDay);
      break;
    }
    // The value goes to milliseconds and back so that the variant holds a whole number of them.
    // The result lands in a local variable, and the slot itself is not changed.
    case dtDateTime: {
      double msecs;
      GetDateFromBuf(buf, &msecs, hasParent, dfMSecs);
      msecs = std::round(msecs);
      TDateTime rounded;
      PutDateToBuf(&rounded, &msecs, hasParent, dfMSecs);
      value = Variant::FromDateTime(rounded);
      break;
    }
    case dtSQLTimeStamp:
      value = Variant(ReadAs<TSQLTimeStamp>(buf));
      break;
    case dtSQLTimeStampOffset:
      value = Variant(ReadAs<TSQLTimeStampOffset>(buf));
      break;
    // The slot is a 16-bit word, and every nonzero value reads as true.
    case dtBool:
      value = Variant(ReadAs<uint16_t>(buf) != 0);
      break;
    case dtBytes:
      value = VarByteArrayOf(buf, static_cast<size_t>(fieldLength));
      break;
    // The first two bytes give the number of data bytes that follow them, so a prefix of 3 yields
    // an array of three elements starting at offset 2.
    case dtVarBytes:
      value = VarByteArrayOf(buf + 2, ReadAs<uint16_t>(buf));
      break;
    // Same prefixed layout as dtVarBytes, but in a heap block the slot points to. A nil pointer
    // gives an empty array, not Null.
    case dtExtVarBytes: {
      const char* heap = static_cast<const char*>(Marshal::ReadIntPtr(buf));
      value = heap != nullptr ? VarByteArrayOf(heap + 2, ReadAs<uint16_t>(heap))
                              : VarByteArrayOf(nullptr, 0);
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      TBlob* blob = SlotBlob(buf);
      // Rollback mode is switched on only if the caller asks for it, the blob can roll back and
      // the mode is not on already. The flag also records that this call made the switch, so a
      // mode set by someone else is never turned off below.
      const bool showRollback =
          useRollback && blob != nullptr && !blob->UseRollback() && blob->CanRollback();
      if (showRollback) blob->SetUseRollback(true);
      try {
        if (blob == nullptr || blob->IsNull())
          value = Variant::Null();
        else if (dataType == dtBlob) {
          const TBytes bytes = blob->AsBytes();
          value = VarByteArrayOf(bytes.data(), bytes.size());
        } else if (dataType == dtMemo)
          value = Variant(blob->AsWideString());
        else
          value = Variant::FromOleStr(blob->AsWideString());
      } catch (...) {
        // The mode belongs to the shared blob object, so it has to be put back before the
        // exception leaves; otherwise later readers would go on seeing the rollback content.
        if (showRollback) blob->SetUseRollback(false);
        throw;
      }
      if (showRollback) blob->SetUseRollback(false);
      break;
    }
    case dtVariant: {
      // The slot refers to an object that holds the variant. Without an object the field reads as
      // Null.
      auto* obj = static_cast<TVariantObject*>(SlotObject(buf));
      value = obj != nullptr ? obj->Value() : Variant::Null();
      break;
    }
    case dtGuid:
      value = Variant::FromAnsi(buf[0] == 0 ? AnsiString("{00000000-0000-0000-0000-000000000000}")
                                            : AnsiString(buf));
      break;
    default:
      throw EConvertError("Cannot convert type " + std::to_string(dataType));
  }
}

// Reads one field of a record. A null field returns before its slot is looked at, and a child
// field whose buffer comes back nil also gives Null. Type, length and the fixed flag are taken
// from the field description.
void TData::GetFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value, bool useRollback) {
  if (GetNull(field, recBuf)) {
    value = Variant::Null();
    return;
  }
  void* buf;
  // Stays true while buf points into storage this method doesn't own. GetChildFieldBuf may set it
  // to false, and then buf is a separate block that must be freed here, both after success and
  // when the conversion throws.
  bool native = true;
  if (field->HasParent()) {
    bool blank;
    GetChildFieldBuf(recBuf, field, buf, blank, native);
    if (buf == nullptr) {
      value = Variant::Null();
      return;
    }
  } else {
    buf = FieldSlot(field, recBuf);
  }
  try {
    GetDataAsVariant(buf, field->DataType(), field->SubDataType(), field->Length(),
                     field->HasParent(), field->Fixed(), value, useRollback);
  } catch (...) {
    if (!native) Marshal::FreeHGlobal(buf);
    throw;
  }
  if (!native) Marshal::FreeHGlobal(buf);
}

// Differs from GetFieldAsVariant in where the facts come from: GetMappedFieldBuf supplies the
// buffer, type, length and flags, and only the subtype is taken from the field. Its blank flag
// stands in for the GetNull test.
void TData::GetMappedFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value,
                                    bool useRollback) {
  void* buf;
  Word dataType;
  int dataLen;
  bool isBlank, hasParent, isFixed, native;
  GetMappedFieldBuf(recBuf, field, buf, dataType, dataLen, isBlank, hasParent, isFixed, native);
  if (isBlank || buf == nullptr) {
    value = Variant::Null();
  } else {
    try {
      GetDataAsVariant(buf, dataType, field->SubDataType(), dataLen, hasParent, isFixed, value,
                       useRollback);
    } catch (...) {
      if (!native) Marshal::FreeHGlobal(buf);
      throw;
    }
  }
  // A blank value may still come with an allocated buffer, so the block is released here for the
  // blank branch as well as after a conversion.
  if (!native && buf != nullptr) Marshal::FreeHGlobal(buf);
}

// Writes a variant into one slot, the counterpart of GetDataAsVariant. dataSize is the slot size
// in bytes, len the length checked for byte data, and scale matters only to the floating-point
// types. The null and changed flags are left to PutFieldAsVariant.
void TData::PutDataAsVariant(void* dataBuf, Word dataType, int dataSize, int len, int scale,
                             bool hasParent, const Variant& value, bool isDatabaseValue) {
  char* buf = static_cast<char*>(dataBuf);
  const TVarType kind = value.VType();
  switch (dataType) {
    case dtAStr:
    case dtGuid: {
      const AnsiString text = value.ToAnsiString();
      // One byte is kept for the terminator, so a slot of 10 bytes takes at most 9 characters and
      // longer text is cut without an error.
      const size_t n = std::min(text.size(), static_cast<size_t>(std::max(dataSize - 1, 0)));
      std::memcpy(buf, text.data(), n);
      buf[n] = 0;
      break;
    }
    case dtExtAStr:
      // The slot owns its heap string. The old block must go back to FStringHeap, because its only
      // reference here is about to be overwritten.
      FStringHeap->DisposeBuf(Marshal::ReadIntPtr(buf));
      Marshal::WriteIntPtr(buf, FStringHeap->AllocStr(value.ToAnsiString().c_str()));
      break;
    case dtWStr: {
      const std::u16string text = value.ToUnicodeString();
      // dataSize counts bytes, not characters: a slot of 20 bytes holds 20 / 2 - 1 = 9 UTF-16
      // units and a two-byte terminator.
      const size_t n = std::min(text.size(), static_cast<size_t>(std::max(dataSize / 2 - 1, 0)));
      std::memcpy(buf, text.data(), 2 * n);
      buf[2 * n] = 0;
      buf[2 * n + 1] = 0;
      break;
    }
    case dtExtWStr:
      FStringHeap->DisposeBuf(Marshal::ReadIntPtr(buf));
      Marshal::WriteIntPtr(buf, FStringHeap->AllocWideStr(value.ToUnicodeString().c_str()));
      break;
    case dtInt8:
    case dtUInt8: {
      const int32_t v = value.ToInt32();
      // An 8-bit field may sit in a slot of one or two bytes. In the wider slot the value is first
      // cut to 8 bits and then extended by the field's own sign rule: 200 is stored as -56 for
      // dtInt8 and as 200 for dtUInt8.
      if (dataSize == 1)
        WriteAs<uint8_t>(buf, static_cast<uint8_t>(v));
      else if (dataSize == 2)
        WriteAs<int16_t>(buf, dataType == dtInt8 ? static_cast<int16_t>(static_cast<int8_t>(v))
                                                 : static_cast<int16_t>(static_cast<uint8_t>(v)));
      else
        VEX_ASSERT(false);
      break;
    }
    case dtInt16:
    case dtUInt16:
    case dtInt32: {
      int32_t v;
      if (IsNumericKind(kind))
        v = value.ToInt32();
      else if (IsStringKind(kind))
        v = StrToInt(value.ToAnsiString());
      else
        CannotConvert();
      // Signed and unsigned 16-bit fields share one write because the bit pattern is the same: -1
      // is stored as FFFF, which reads back as -1 for dtInt16 and 65535 for dtUInt16.
      if (dataType == dtInt32)
        WriteAs<int32_t>(buf, v);
      else
        WriteAs<uint16_t>(buf, static_cast<uint16_t>(v));
      break;
    }
    case dtInt64:
      if (IsNumericKind(kind))
        WriteAs<int64_t>(buf, value.ToInt64());
      else if (IsStringKind(kind))
        WriteAs<int64_t>(buf, StrToInt(value.ToAnsiString()));
      else
        CannotConvert();
      break;
    case dtUInt32: {
      uint32_t v;
      // Conversion goes through 64 bits because the upper half of the range, for example
      // 3,000,000,000, does not fit a signed 32-bit integer.
      switch (kind) {
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
          v = static_cast<uint32_t>(value.ToInt64());
          break;
        case varSingle:
        case varDouble:
        case varCurrency:
        case varLongWord:
        case varInt64:
          v = static_cast<uint32_t>(value.ToInt64());
          break;
        case varUInt64:
          v = static_cast<uint32_t>(value.ToUInt64());
          break;
        default:
          if (!IsStringKind(kind)) CannotConvert();
          v = static_cast<uint32_t>(StrToInt(value.ToAnsiString()));
          break;
      }
      WriteAs<uint32_t>(buf, v);
      break;
    }
    case dtUInt64:
      if (kind == varUInt64)
        WriteAs<uint64_t>(buf, value.ToUInt64());
      else if (IsStringKind(kind))
        WriteAs<int64_t>(buf, StrToInt(value.ToAnsiString()));
      else
        CannotConvert();
      break;
    case dtSingle:
    case dtFloat:
    case dtCurrency:
    case dtExtended: {
      long double v;
      // Integer kinds have no fraction and skip rounding. Floating, currency and string values are
      // rounded to the field's scale unless they come from the database: with scale 2, 1.239 is
      // stored as 1.24.
      if (kind == varSmallint || kind == varInteger || (kind >= varShortInt && kind <= varUInt64)) {
        v = value.ToExtended();
      } else if (kind == varSingle || kind == varDouble || kind == varCurrency) {
        v = value.ToExtended();
        if (!isDatabaseValue) v = RoundToScale(scale, static_cast<double>(v));
      } else if (IsStringKind(kind)) {
        v = StrToFloat(value.ToAnsiString());
        if (!isDatabaseValue) v = RoundToScale(scale, static_cast<double>(v));
      } else {
        CannotConvert();
      }
      // An extended slot takes exactly ten bytes, the size of an x87 extended number. sizeof v is
      // not used because long double usually carries padding beyond them, which would overrun the
      // slot.
      if (dataType == dtSingle)
        WriteAs<float>(buf, static_cast<float>(v));
      else if (dataType == dtExtended)
        std::memcpy(buf, &v, 10);
      else
        WriteAs<double>(buf, static_cast<double>(v));
      break;
    }
    case dtBCD:
      WriteAs<int64_t>(buf, value.ToCurrency().Raw());
      break;
    case dtFMTBCD: {
      const TBcd bcd = StrToBcd(value.ToAnsiString());
      std::memcpy(buf, &bcd, sizeof bcd);
      break;
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      // All three date types store the complete TDateTime. A dtDate slot can therefore hold a time
      // of day and a dtTime slot a day; GetDataAsVariant leaves out the unwanted part when it
      // reads.
      const TDateTime dt = value.ToDateTime();
      PutDateToBuf(buf, &dt, hasParent, dfDateTime);
      break;
    }
    case dtSQLTimeStamp:
      WriteAs<TSQLTimeStamp>(buf, value.ToSQLTimeStamp());
      break;
    case dtSQLTimeStampOffset:
      WriteAs<TSQLTimeStampOffset>(buf, value.ToSQLTimeStampOffset());
      break;
    case dtBool: {
      // A numeric value keeps its low 16 bits instead of being reduced to 1, which works because
      // reading tests only for nonzero.
      uint16_t word;
      if (kind == varBoolean)
        word = value.ToBoolean() ? 1 : 0;
      else if (IsNumericKind(kind))
        word = static_cast<uint16_t>(value.ToInt32());
      else if (IsStringKind(kind))
        word = StrToBool(value.ToAnsiString()) ? 1 : 0;
      else
        CannotConvert();
      WriteAs<uint16_t>(buf, word);
      break;
    }
    case dtBytes:
      // Fixed-length byte data has no stored length, so the array must match len exactly.
      // dtVarBytes below records its count and accepts anything up to len.
      VEX_ASSERT_MSG(kind == kByteArray, "Invalid VType");
      VEX_ASSERT_MSG(value.ElementCount() == static_cast<size_t>(len), "Invalid data size");
      std::memcpy(buf, value.Data(), static_cast<size_t>(len));
      break;
    case dtVarBytes: {
      VEX_ASSERT_MSG(kind == kByteArray, "Invalid VType");
      const size_t count = value.ElementCount();
      VEX_ASSERT_MSG(count <= static_cast<size_t>(len), "Invalid data size");
      WriteAs<uint16_t>(buf, static_cast<uint16_t>(count));
      if (count > 0) std::memcpy(buf + 2, value.Data(), count);
      break;
    }
    case dtExtVarBytes: {
      VEX_ASSERT_MSG(kind == kByteArray, "Invalid VType");
      FStringHeap->DisposeBuf(Marshal::ReadIntPtr(buf));
      const size_t count = value.ElementCount();
      // The count is stored in a two-byte prefix, so 65535 is the largest size it can express. The
      // block is allocated two bytes larger than the data for that prefix.
      VEX_ASSERT_MSG(count <= 0xFFFF, "Invalid data size");
      char* heap = static_cast<char*>(FStringHeap->NewBuf(static_cast<int>(count) + 2));
      WriteAs<uint16_t>(heap, static_cast<uint16_t>(count));
      if (count > 0) std::memcpy(heap + 2, value.Data(), count);
      Marshal::WriteIntPtr(buf, heap);
      break;
    }
    case dtBlob:
    case dtMemo: {
      TBlob* blob = SlotBlob(buf);
      VEX_ASSERT(blob != nullptr);
      // The text is converted before the blob is cleared, so a value that cannot be converted
      // leaves the old content in place. The blob object must already exist; none is created here.
      const AnsiString text = value.ToAnsiString();
      blob->Clear();
      blob->Write(0, static_cast<int>(text.size()), text.data());
      break;
    }
    case dtWideMemo: {
      TBlob* blob = SlotBlob(buf);
      VEX_ASSERT(blob != nullptr);
      const std::u16string text = value.ToUnicodeString();
      blob->Clear();
      // Write is given a size in bytes, hence two for each UTF-16 unit.
      blob->Write(0, static_cast<int>(text.size() * 2), text.data());
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(SlotObject(buf));
      VEX_ASSERT(obj != nullptr);
      // Only the content of the object is replaced; the slot goes on referring to the same object.
      obj->SetValue(value);
      break;
    }
    default:
      CannotConvert();
  }
}

// A clear value just sets the null flag and leaves the slot data alone. Otherwise the data is
// written first and the flags follow, so a conversion that throws changes neither the null flag
// nor the changed flag.
void TData::PutFieldAsVariant(TFieldDesc* field, void* recBuf, const Variant& value,
                              bool isDatabaseValue) {
  if (value.IsClear()) {
    SetNull(field, recBuf, true);
  } else {
    void* buf = FieldSlot(field, recBuf);
    bool native = true;
    if (field->HasParent()) {
      bool blank;
      GetChildFieldBuf(recBuf, field, buf, blank, native);
    }
    if (buf != nullptr) {
      try {
        PutDataAsVariant(buf, field->DataType(), field->Size(), field->Length(), field->Scale(),
                         field->HasParent(), value, isDatabaseValue);
      } catch (...) {
        if (!native) Marshal::FreeHGlobal(buf);
        throw;
      }
      if (!native) Marshal::FreeHGlobal(buf);
    }
    SetNull(field, recBuf, false);
  }
  SetChanged(field, recBuf, true);
}

// ---------------------------------------------------------------------------
// Date forms

void TData::GetDateFromBuf(const void* buf, void* date, bool hasParent, TDateFormat format) {
  (void)hasParent;
  // The type behind date depends on format: a double for dfMSecs, an 8-byte TDateTime for
  // dfDateTime, and a 32-bit integer for dfTime and dfDate. The caller must pass a variable of
  // that size.
  const TDateTime value = ReadAs<double>(buf);
  switch (format) {
    case dfMSecs:
      WriteAs<double>(date, TimeStampToMSecs(DateTimeToTimeStamp(value)));
      break;
    case dfDateTime:
      std::memcpy(date, buf, 8);
      break;
    case dfTime:
      WriteAs<int32_t>(date, DateTimeToTimeStamp(value).Time);
      break;
    case dfDate:
      WriteAs<int32_t>(date, DateTimeToTimeStamp(value).Date);
      break;
  }
}

// Reverse of GetDateFromBuf, with the same type behind date for each format. Except for
// dfDateTime, the parts pass through DateTimeFromTimeStamp, which throws for a day below 1 or a
// negative time.
void TData::PutDateToBuf(void* buf, const void* date, bool hasParent, TDateFormat format) {
  (void)hasParent;
  TTimeStamp stamp;
  switch (format) {
    case dfMSecs: {
      const double msecs = std::round(ReadAs<double>(date));
      // Splits the count into whole days and the remainder: 172,801,000 gives day 2 and 1,000 ms.
      // Anything under 86,400,000 gives day 0, which is then refused.
      stamp.Date = static_cast<int32_t>(std::trunc(msecs / MSecsPerDay));
      stamp.Time = static_cast<int32_t>(msecs - static_cast<double>(stamp.Date) * MSecsPerDay);
      break;
    }
    case dfDateTime:
      // The source is already a TDateTime, so its bits are copied as they are, without rounding or
      // a range check.
      std::memcpy(buf, date, 8);
      return;
    case dfTime:
      // This day number becomes 0 once kDayOffset is subtracted, so the stored value is the pure
      // time fraction.
      stamp.Date = kDayOffset;
      stamp.Time = ReadAs<int32_t>(date);
      break;
    case dfDate:
      stamp.Date = ReadAs<int32_t>(date);
      stamp.Time = 0;
      break;
  }
  WriteAs<double>(buf, DateTimeFromTimeStamp(stamp));
}

// ---------------------------------------------------------------------------
// Rounding to a field's scale (half away from zero). Left alone: scale 0 or
// less, zero and denormals, and magnitudes of 2^50 or more (no fraction left
// to round); a value that is exact at the scale comes back unchanged.
double TData::RoundToScale(int scale, double value) {
  if (scale <= 0) return value;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Takes the 11 exponent bits of the IEEE double, which are biased by 1023; 2^50 shows up as
  // 1073. Infinities and NaN carry 2047, so the test below returns them unchanged as well.
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  if (value == 0 || exponent == 0 || exponent - 1023 >= 50) return value;
  static const double kPowers[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                     1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  double factor;
  if (scale <= 18) {
    factor = kPowers[scale];
  } else {
    // Larger scales are built from table entries. For scale 40 the factor starts at 1e18 with 22
    // left, the loop makes it 1e36 with 4 left, and the last step gives 1e40. The loop ends with
    // rest between 1 and 18, always a valid index.
    factor = kPowers[18];
    int rest = scale - 18;
    while (rest > 18) {
      factor *= kPowers[18];
      rest -= 18;
    }
    factor *= kPowers[rest];
  }
  double c = value * factor;
  // Returning value itself avoids a division that could disturb its last bits. An infinite product
  // also equals its own truncation, so a scale too large for a double returns the value unchanged.
  if (c == std::trunc(c)) return value;
  // Adding a half with the sign of the value and then truncating rounds away from zero: -1.239 at
  // scale 2 becomes -123.9, then -124.4, then -124, and ends as -1.24.
  c += value > 0 ? 0.5 : -0.5;
  return std::trunc(c) / factor;
}

}  // namespace vex
