// Blob access of the converters, binary storage read as fixed-size values,
// and the blob and memo converters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "CRDataTypeMap_Blob.h"
#include "CRDataTypeMap_Values.h"
#include "DateUtils.h"
#include "MemUtils.h"

namespace vex {

namespace {

// The largest fixed-size value: a TBcd.
constexpr int kMaxFixedValueSize = static_cast<int>(sizeof(TBcd));

// The const applies to the slot, not to the blob it names, so readers and writers share this
// helper. memcpy takes the handle out of the slot at whatever alignment the record gives it.
TBlob* BlobInSlot(const void* slot) {
  void* handle;
  std::memcpy(&handle, slot, sizeof handle);
  auto* blob = static_cast<TBlob*>(HandleToObject(handle));
  VEX_ASSERT_MSG(blob != nullptr, "CRDataTypeMap: the record slot holds no blob");
  return blob;
}

// How many units of a source of sourceLen go into the room; false when
// nothing may be written. An unlimited room (room and destOffset both 0 or
// less) takes everything.
bool FitToBlobRoom(int sourceLen, int destOffset, int destLen, bool ignoreErrors,
                   TConvertStatus truncated, TConvertStatus& status, int& count) {
  // With destLen 10 and destOffset 4 the room is 6. A source of 8 is then refused, or cut to 6
  // when errors are ignored.
  const int room = destLen - destOffset;
  status = csSuccess;
  count = sourceLen;
  // The destOffset test separates "no limit given" from "already full": destLen 0 at offset 0
  // takes everything, while destLen 4 at offset 4 has a room of 0 and takes nothing.
  if ((room <= 0 && destOffset <= 0) || room >= sourceLen) return true;
  status = truncated;
  if (!ignoreErrors) return false;
  // The room is negative when destOffset lies past destLen; the count must not follow it below 0.
  count = std::max(room, 0);
  return true;
}

// Rollback on, cleared when written from the start, then the bytes.
void WriteToBlob(TBlob* blob, int position, int count, const void* data) {
  // Comes first, so that both the clear and the write below happen with rollback on.
  blob->EnableRollback();
  // Position 0 starts a new value, so the old content goes even when count is 0: writing an empty
  // source at 0 leaves an empty blob. A later position keeps what is there, which lets a value be
  // written in pieces from the front.
  if (position == 0) blob->Clear();
  if (count > 0) blob->Write(position, count, data);
}

// The milliseconds of date-time 0 (1899-12-30 00:00), the substitute of an
// invalid dtDateTime.
constexpr double kMSecsOfDateTimeZero = static_cast<double>(DateDelta) * MSecsPerDay;

// A dtDateTime read from binary storage is valid when its rounded count of
// milliseconds splits into a day and a time of day that are both 0 or more.
// A count of 0 (an empty or zeroed value) has no split: it is invalid here
// rather than an error (BlobConvertersTest.FixedSizeValues), and so is a
// count no day number can hold.
bool IsValidStoredDateTime(double msecs) {
  if (!std::isfinite(msecs)) return false;
  const double rounded = std::nearbyint(msecs);
  // The test runs on the rounded count, so 0.4 is as invalid as 0. The limit of 1e8 days must be
  // checked before the split, to keep the day number within 32 bits.
  if (rounded == 0 || !(std::fabs(rounded) < 1e8 * MSecsPerDay)) return false;
  const TTimeStamp stamp = MSecsToTimeStamp(rounded);
  return stamp.Date >= 0 && stamp.Time >= 0;
}

}  // namespace

// ---- Blob access ----

TConvertStatus TBlobConverters::WriteBufToBlob(const void* buf, int bufOffset, int& sourceLen,
                                               void* dest, int destOffset, int& destLen,
                                               bool ignoreErrors) {
  // Set before the fit is tested, so the caller learns the available length even when the write is
  // refused. An offset past the end counts as an empty source.
  sourceLen = std::max(sourceLen - bufOffset, 0);
  TConvertStatus status;
  int count;
  if (!FitToBlobRoom(sourceLen, destOffset, destLen, ignoreErrors, csBinaryTruncated, status,
                     count))
    return status;
  // The slot is read only once the fit is accepted; a refused write leaves the blob and destLen as
  // they were.
  WriteToBlob(BlobInSlot(dest), destOffset, count, static_cast<const char*>(buf) + bufOffset);
  // The end position in the blob, not the number of bytes written: 6 bytes at offset 4 give 10.
  destLen = destOffset + count;
  return status;
}

TConvertStatus TBlobConverters::WriteAStrToBlob(std::string_view text, int sourceOffset,
                                                int& sourceLen, void* dest, int destOffset,
                                                int& destLen, bool ignoreErrors) {
  TBlob* blob = BlobInSlot(dest);
  // The kind of blob is checked before the fit, so a wrong slot is caught even when the text would
  // have been refused.
  VEX_ASSERT_MSG(!blob->IsUnicode(), "CRDataTypeMap: ANSI text into a Unicode blob");
  sourceLen = std::max(static_cast<int>(text.size()) - sourceOffset, 0);
  TConvertStatus status;
  int count;
  if (!FitToBlobRoom(sourceLen, destOffset, destLen, ignoreErrors, csStringTruncated, status,
                     count))
    return status;
  // Keeps the pointer inside the text when the offset is past its end: offset 7 in 5 characters
  // points at the end, and count is 0 by then.
  WriteToBlob(blob, destOffset, count, text.data() + std::min<size_t>(sourceOffset, text.size()));
  destLen = destOffset + count;
  return status;
}

TConvertStatus TBlobConverters::WriteWStrToBlob(std::u16string_view text, int sourceOffset,
                                                int& sourceLen, void* dest, int destOffset,
                                                int& destLen, bool ignoreErrors) {
  TBlob* blob = BlobInSlot(dest);
  VEX_ASSERT_MSG(blob->IsUnicode(), "CRDataTypeMap: UTF-16 text into an ANSI blob");
  sourceLen = std::max(static_cast<int>(text.size()) - sourceOffset, 0);
  TConvertStatus status;
  int count;
  if (!FitToBlobRoom(sourceLen, destOffset, destLen, ignoreErrors, csStringTruncated, status,
                     count))
    return status;
  // The fit was computed in characters but the blob is addressed in bytes: 5 characters at offset
  // 3 become 10 bytes at byte 6. Offset 0 stays 0, so the clearing rule of WriteToBlob still
  // holds.
  WriteToBlob(blob, 2 * destOffset, 2 * count,
              text.data() + std::min<size_t>(sourceOffset, text.size()));
  destLen = destOffset + count;
  return status;
}

AnsiString TBlobConverters::ReadAStrFromBlob(const void* source, int& sourceOffset, int& sourceLen,
                                             int destOffset, int destLen) {
  TBlob* blob = BlobInSlot(source);
  VEX_ASSERT_MSG(!blob->IsUnicode(), "CRDataTypeMap: ANSI text read from a Unicode blob");
  // The whole remainder from the offset, not the part read below; it is negative when the offset
  // is past the end, and the result is then empty.
  sourceLen = blob->Size() - sourceOffset;
  const int count = std::min(destLen - destOffset, sourceLen);
  AnsiString result;
  if (count > 0) {
    result.resize(static_cast<size_t>(count));
    blob->Read(sourceOffset, count, result.data());
  }
  // The returned text already begins at the old offset, so applying that offset again would skip
  // characters twice. This must stay after the read, which still needs it.
  sourceOffset = 0;
  return result;
}

// ---- Binary storage read as a fixed-size value ----

int TBlobConverters::FixedValueSize(Word dataType) {
  switch (dataType) {
    case dtInt8:
    case dtUInt8:
      return 1;
    case dtInt16:
    case dtUInt16:
    // A stored Boolean is a 16-bit value, in line with the int16_t that StoreBinaryValue writes
    // for it.
    case dtBool:
      return 2;
    case dtInt32:
    case dtUInt32:
    case dtSingle:
    case dtDate:
    case dtTime:
      return 4;
    case dtInt64:
    case dtUInt64:
    case dtFloat:
    case dtBCD:
    case dtDateTime:
      return 8;
    case dtExtended:
      return 10;  // the x87 80-bit extended format
    case dtSQLTimeStamp:
      return static_cast<int>(sizeof(TSQLTimeStamp));
    case dtFMTBCD:
      return static_cast<int>(sizeof(TBcd));
    default:
      // StoreBinaryValue asserts on this 0, so a type has to be listed above before it can be read
      // from binary storage.
      return 0;
  }
}

// Works in three steps: settle how many bytes to take, store them at info.Dest, then test dates,
// times and timestamps in place. When errors are not ignored, a wrong length returns before
// anything is stored, but a value that fails its test stays in the destination.
TConvertStatus TBlobConverters::StoreBinaryValue(const void* data, int length, Word destType,
                                                 TConvertStatus invalidLength, bool emptyIsZero,
                                                 TConvertInfo& info) {
  const int size = FixedValueSize(destType);
  VEX_ASSERT_MSG(size > 0, "CRDataTypeMap: binary storage read as a type without a fixed size");
  const bool ignore = info.IgnoreConvertErrors;
  // The bytes taken: all of them, none for an empty source that reads as 0,
  // or as many as fit when the length is wrong and errors are ignored (the
  // rest of the destination keeps what it held).
  TConvertStatus status = csSuccess;
  int take = size;
  bool zero = false;
  // Tested before the length comparison, so an empty source keeps csSuccess here although 0
  // differs from the size.
  if (length == 0 && emptyIsZero) {
    zero = true;
  } else if (length != size) {
    status = invalidLength;
    if (!ignore) return status;
    // For dtInt32, a length of 3 takes 3 bytes and a length of 9 takes 4.
    take = std::clamp(length, 0, size);
  }

  if (destType == dtBool) {
    // Starts at 0 so that a single byte taken from a short source still gives a defined value. The
    // bytes are not copied through: any nonzero pattern is stored as -1, so a stored 1 also
    // becomes -1.
    uint16_t work = 0;
    if (!zero) std::memcpy(&work, data, static_cast<size_t>(take));
    WriteValue<int16_t>(info.Dest, work != 0 ? -1 : 0);
    return status;
  }
  if (zero)
    std::memset(info.Dest, 0, static_cast<size_t>(size));
  else if (take > 0)
    std::memcpy(info.Dest, data, static_cast<size_t>(take));

  switch (destType) {
    case dtDate:
    case dtTime: {
      // A day number is valid above 0 (day 0 is no date: every date routine
      // refuses it; BytesConvertersTest.FixedSizeValues); a time from 0 on.
      const int32_t value = ReadValue<int32_t>(info.Dest);
      // An empty source stored as 0 passes as a time but fails as a date. After a wrong length
      // with errors ignored, the test sees the mix of new bytes and those the destination already
      // held, and its status replaces invalidLength.
      if (destType == dtDate ? value <= 0 : value < 0) {
        status = csInvalidDateTimeValue;
        if (ignore) WriteValue<int32_t>(info.Dest, destType == dtDate ? DateDelta : 0);
      }
      return status;
    }
    case dtDateTime:
      // The value is tested only if its length was right; after a wrong length the invalidLength
      // status stands.
      if (status == csSuccess && !IsValidStoredDateTime(ReadValue<double>(info.Dest)))
        status = csInvalidDateTimeValue;
      // Covers both failures, so with errors ignored a partly copied double never remains in the
      // destination.
      if (status != csSuccess && ignore) WriteValue<double>(info.Dest, kMSecsOfDateTimeZero);
      return status;
    case dtSQLTimeStamp: {
      TSQLTimeStamp checked;
      // Runs after a wrong length too, because the mixed bytes may not form a valid timestamp. The
      // corrected copy is stored only when errors are ignored, and the length status takes
      // precedence over this one.
      const TConvertStatus validation =
          ValidateSQLTimeStamp(ReadValue<TSQLTimeStamp>(info.Dest), &checked);
      if (validation != csSuccess && ignore) WriteValue(info.Dest, checked);
      return status != csSuccess ? status : validation;
    }
    default:
      return status;
  }
}

// ---- Blob to a fixed-size value ----

namespace {

// Always reads from the start of the blob; SourceOffset plays no part.
TConvertStatus BlobToFixed(TConvertInfo& info, Word destType) {
  TBlob* blob = BlobInSlot(info.Source);
  const int size = blob->Size();
  uint8_t head[kMaxFixedValueSize];
  // Limits the read to the value's size, which also keeps it within head.
  const int take = std::min(size, TBlobConverters::FixedValueSize(destType));
  if (take > 0) blob->Read(0, take, head);
  // Passes the full blob size, not take, so that a blob that is too long is noticed: 6 bytes for
  // dtInt32 read 4 but report 6, giving csInvalidBlobValue. The unread part of head stays
  // uninitialized, and StoreBinaryValue does not look at it.
  return TBlobConverters::StoreBinaryValue(head, size, destType, csInvalidBlobValue, true, info);
}

}  // namespace

// The integer converters copy the stored bytes without a range test, so the signed and unsigned
// forms of one size store the same bits.
TConvertStatus TBlobConverters::BlobToInt8(TConvertInfo& i) { return BlobToFixed(i, dtInt8); }
TConvertStatus TBlobConverters::BlobToUInt8(TConvertInfo& i) { return BlobToFixed(i, dtUInt8); }
TConvertStatus TBlobConverters::BlobToInt16(TConvertInfo& i) { return BlobToFixed(i, dtInt16); }
TConvertStatus TBlobConverters::BlobToUInt16(TConvertInfo& i) { return BlobToFixed(i, dtUInt16); }
TConvertStatus TBlobConverters::BlobToInt32(TConvertInfo& i) { return BlobToFixed(i, dtInt32); }
TConvertStatus TBlobConverters::BlobToUInt32(TConvertInfo& i) { return BlobToFixed(i, dtUInt32); }
TConvertStatus TBlobConverters::BlobToInt64(TConvertInfo& i) { return BlobToFixed(i, dtInt64); }
TConvertStatus TBlobConverters::BlobToUInt64(TConvertInfo& i) { return BlobToFixed(i, dtUInt64); }
TConvertStatus TBlobConverters::BlobToSingle(TConvertInfo& i) { return BlobToFixed(i, dtSingle); }
TConvertStatus TBlobConverters::BlobToFloat(TConvertInfo& i) { return BlobToFixed(i, dtFloat); }
TConvertStatus TBlobConverters::BlobToExtended(TConvertInfo& i) {
  return BlobToFixed(i, dtExtended);
}
// The 8 bytes are taken as the already scaled integer; nothing is multiplied by 10000 here.
TConvertStatus TBlobConverters::BlobToBCD(TConvertInfo& i) { return BlobToFixed(i, dtBCD); }
TConvertStatus TBlobConverters::BlobToFMTBCD(TConvertInfo& i) { return BlobToFixed(i, dtFMTBCD); }
TConvertStatus TBlobConverters::BlobToBool(TConvertInfo& i) { return BlobToFixed(i, dtBool); }
TConvertStatus TBlobConverters::BlobToDate(TConvertInfo& i) { return BlobToFixed(i, dtDate); }
TConvertStatus TBlobConverters::BlobToTime(TConvertInfo& i) { return BlobToFixed(i, dtTime); }
TConvertStatus TBlobConverters::BlobToDateTime(TConvertInfo& i) {
  return BlobToFixed(i, dtDateTime);
}
TConvertStatus TBlobConverters::BlobToSQLTimeStamp(TConvertInfo& i) {
  return BlobToFixed(i, dtSQLTimeStamp);
}

// ---- Blob content to binary destinations ----

namespace {

// Reads what fits of the content from SourceOffset and hands it to the
// byte writer, which then never has to cut.
template <class TWriter>
TConvertStatus BlobToBinary(TConvertInfo& info, TWriter write) {
  TBlob* blob = BlobInSlot(info.Source);
  // Set before the room is tested, so a refused conversion still reports how much content there
  // was.
  info.SourceLen = blob->Size() - info.SourceOffset;
  const int room = info.DestLen - info.DestOffset;
  TConvertStatus status = csSuccess;
  int count = info.SourceLen;
  // Unlike the blob writers, a room of 0 is a real limit here and not a sign of unlimited space.
  if (info.SourceLen > room) {
    status = csBinaryTruncated;
    if (!info.IgnoreConvertErrors) return status;
    count = room;
  }
  // Either value can be negative: SourceLen when the offset is past the end, the room when
  // DestOffset is past DestLen.
  count = std::max(count, 0);
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (count > 0) blob->Read(info.SourceOffset, count, bytes.data());
  // A separate variable because the writers take the length by reference; SourceLen must go on
  // reporting the blob's remainder, even after a cut.
  int length = count;
  // The writer's own status is dropped: the bytes were already cut to the room, and status holds
  // the outcome of that cut.
  write(bytes.data(), length, info);
  return status;
}

}  // namespace

TConvertStatus TBlobConverters::BlobToBytes(TConvertInfo& info) {
  return BlobToBinary(info, [](const void* bytes, int& length, TConvertInfo& i) {
    // The source offset is 0 because the buffer already starts at SourceOffset.
    WriteBufToBytes(bytes, 0, length, i.Dest, i.DestOffset, i.DestLen, i.IgnoreConvertErrors);
  });
}

TConvertStatus TBlobConverters::BlobToVarBytes(TConvertInfo& info) {
  return BlobToBinary(info, [](const void* bytes, int& length, TConvertInfo& i) {
    WriteBufToVarBytes(bytes, 0, length, i.Dest, i.DestOffset, i.DestLen, i.IgnoreConvertErrors);
  });
}

TConvertStatus TBlobConverters::BlobToExtVarBytes(TConvertInfo& info) {
  return BlobToBinary(info, [](const void* bytes, int& length, TConvertInfo& i) {
    WriteBufToExtVarBytes(i.StringHeap, bytes, 0, length, i.Dest, i.DestOffset, i.DestLen,
                          i.IgnoreConvertErrors);
  });
}

TConvertStatus TBlobConverters::BlobToVariant(TConvertInfo& info) {
  TBlob* blob = BlobInSlot(info.Source);
  info.SourceLen = blob->Size() - info.SourceOffset;
  // DestLen is not consulted, since the variant takes the whole remainder. An offset at or past
  // the end gives an empty array.
  const int count = std::max(info.SourceLen, 0);
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (count > 0) blob->Read(info.SourceOffset, count, bytes.data());
  TConverterHelpers::VariantObjectInSlot(info.Dest)->SetValue(
      VarByteArrayOf(bytes.data(), bytes.size()));
  return csSuccess;
}

// ---- Memo text ----

namespace {

// At most the room's characters of a Unicode blob from SourceOffset, up to
// the first zero character; SourceOffset is reset to 0.
std::u16string ReadWStrFromBlob(TConvertInfo& info) {
  TBlob* blob = BlobInSlot(info.Source);
  VEX_ASSERT_MSG(blob->IsUnicode(), "CRDataTypeMap: a wide memo read from an ANSI blob");
  // Size() is in bytes and the offsets and lengths are in characters. The division drops an odd
  // last byte: 7 bytes hold 3 characters.
  const int count = std::min(blob->Size() / 2 - info.SourceOffset, info.DestLen - info.DestOffset);
  std::u16string text;
  if (count > 0) {
    text.resize(static_cast<size_t>(count));
    blob->Read(2 * info.SourceOffset, 2 * count, text.data());
  }
  info.SourceOffset = 0;
  // The view built from c_str() ends at the first zero character, so five characters with a zero
  // in third place shrink to two. The cut comes after the room limit, so text behind the zero is
  // not read to fill the space.
  text.resize(std::u16string_view(text.c_str()).size());
  return text;
}

AnsiString ReadMemo(TConvertInfo& info) {
  AnsiString text = TBlobConverters::ReadAStrFromBlob(
      info.Source, info.SourceOffset, info.SourceLen, info.DestOffset, info.DestLen);
  // Cuts at the first zero byte, as ReadWStrFromBlob does for wide text. SourceLen was set before
  // this and still counts the bytes after the zero.
  text.resize(std::string_view(text.c_str()).size());
  return text;
}

}  // namespace

TConvertStatus TBlobConverters::MemoToAStr(TConvertInfo& info) {
  const AnsiString text = ReadMemo(info);
  // Offset 0, because ReadMemo has already applied SourceOffset and reset it.
  return WriteAStr(text.c_str(), 0, info.SourceLen, info.Dest, info.DestOffset, info.DestLen,
                   info.IgnoreConvertErrors);
}

TConvertStatus TBlobConverters::MemoToExtAStr(TConvertInfo& info) {
  const AnsiString text = ReadMemo(info);
  return WriteExtAStr(info.StringHeap, text.c_str(), 0, info.SourceLen, info.Dest, info.DestOffset,
                      info.DestLen, info.IgnoreConvertErrors);
}

TConvertStatus TBlobConverters::MemoToWStr(TConvertInfo& info) {
  // The room limits the bytes read before widening.
  const std::u16string text = AnsiToWide(ReadMemo(info));
  return WriteWStr(text.c_str(), 0, info.SourceLen, info.Dest, info.DestOffset, info.DestLen,
                   info.IgnoreConvertErrors);
}

TConvertStatus TBlobConverters::MemoToExtWStr(TConvertInfo& info) {
  const std::u16string text = AnsiToWide(ReadMemo(info));
  return WriteExtWStr(info.StringHeap, text.c_str(), 0, info.SourceLen, info.Dest, info.DestOffset,
                      info.DestLen, info.IgnoreConvertErrors);
}

TConvertStatus TBlobConverters::WideMemoToAStr(TConvertInfo& info) {
  // The room was applied to UTF-16 characters, and one of them can need several bytes in a
  // multibyte code page, so the limit has to be tested again by WriteAStr on the converted text.
  const AnsiString text = WideToAnsi(ReadWStrFromBlob(info));
  return WriteAStr(text.c_str(), 0, info.SourceLen, info.Dest, info.DestOffset, info.DestLen,
                   info.IgnoreConvertErrors);
}

TConvertStatus TBlobConverters::WideMemoToExtAStr(TConvertInfo& info) {
  const AnsiString text = WideToAnsi(ReadWStrFromBlob(info));
  return WriteExtAStr(info.StringHeap, text.c_str(), 0, info.SourceLen, info.Dest, info.DestOffset,
                      info.DestLen, info.IgnoreConvertErrors);
}

TConvertStatus TBlobConverters::WideMemoToWStr(TConvertInfo& info) {
  // No conversion happens between the read and the write, so both count the same characters and
  // the room applied by the read still holds.
  const std::u16string text = ReadWStrFromBlob(info);
  return WriteWStr(text.c_str(), 0, info.SourceLen, info.Dest, info.DestOffset, info.DestLen,
                   info.IgnoreConvertErrors);
}

TConvertStatus TBlobConverters::WideMemoToExtWStr(TConvertInfo& info) {
  const std::u16string text = ReadWStrFromBlob(info);
  return WriteExtWStr(info.StringHeap, text.c_str(), 0, info.SourceLen, info.Dest, info.DestOffset,
                      info.DestLen, info.IgnoreConvertErrors);
}

}  // namespace vex
