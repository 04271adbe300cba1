// TBlobConverters: the value converters of blob and memo sources, and the
// blob access every family stores through.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
//
// A blob, memo or wide-memo record slot holds the address of a TBlob (the
// handle is the object itself). The slot must hold a blob, of the right kind
// for the text helpers and the memo converters (ANSI for dtMemo, Unicode for
// dtWideMemo): anything else is an internal error (assertion), not a status.
// The converters never change the blob they read.
// Stateless and reentrant: a call touches only its TConvertInfo's source,
// destination, string heap and the blob or variant object of the record.
#pragma once

#include <string_view>

#include "CRDataTypeMap.h"

namespace vex {

class TBlobConverters : public TConverterHelpers {
 public:
  // ---- Blob access (the rule of the writers in CRDataTypeMap.h, except
  // that the room is unlimited when both it and destOffset are 0 or less) ----

  // Turns the blob's rollback on, clears it when destOffset is 0, then writes
  // the bytes at position destOffset; csBinaryTruncated when longer than a
  // limited room.
  static TConvertStatus WriteBufToBlob(const void* buf, int bufOffset, int& sourceLen, void* dest,
                                       int destOffset, int& destLen, bool ignoreErrors);
  // The same for ANSI text into an ANSI blob; csStringTruncated.
  static TConvertStatus WriteAStrToBlob(std::string_view text, int sourceOffset, int& sourceLen,
                                        void* dest, int destOffset, int& destLen,
                                        bool ignoreErrors);
  // UTF-16 text into a Unicode blob; offsets and counts are characters (the
  // blob is written at byte 2 x destOffset).
  static TConvertStatus WriteWStrToBlob(std::u16string_view text, int sourceOffset, int& sourceLen,
                                        void* dest, int destOffset, int& destLen,
                                        bool ignoreErrors);
  // From the ANSI blob in the slot at source: sourceLen becomes its size
  // minus sourceOffset; the result holds min(destLen - destOffset, sourceLen)
  // bytes read at sourceOffset (empty when that is 0 or less); sourceOffset
  // is reset to 0.
  static AnsiString ReadAStrFromBlob(const void* source, int& sourceOffset, int& sourceLen,
                                     int destOffset, int destLen);

  // ---- Binary storage read as a fixed-size value (shared with the bytes
  // converters) ----

  // Stores `length` bytes of binary storage as the value of destType (an
  // integer, floating or decimal type, dtBool, dtDate, dtTime, dtDateTime or
  // dtSQLTimeStamp) at info.Dest. data holds at least min(length, size of
  // the value) bytes. A length other than the value's size gives
  // invalidLength (only min(length, size) bytes are taken when errors are
  // ignored), except that an empty source reads as 0 when emptyIsZero.
  // Dates, times and timestamps are tested after they are stored.
  static TConvertStatus StoreBinaryValue(const void* data, int length, Word destType,
                                         TConvertStatus invalidLength, bool emptyIsZero,
                                         TConvertInfo& info);
  // Bytes of the stored form of a fixed-size type (0 for other types).
  static int FixedValueSize(Word dataType);

  // ---- Blob to a fixed-size value: exactly its size (an empty blob is 0) ----

  static TConvertStatus BlobToInt8(TConvertInfo& convertInfo);
  static TConvertStatus BlobToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus BlobToInt16(TConvertInfo& convertInfo);
  static TConvertStatus BlobToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus BlobToInt32(TConvertInfo& convertInfo);
  static TConvertStatus BlobToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus BlobToInt64(TConvertInfo& convertInfo);
  static TConvertStatus BlobToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus BlobToSingle(TConvertInfo& convertInfo);
  static TConvertStatus BlobToFloat(TConvertInfo& convertInfo);
  static TConvertStatus BlobToExtended(TConvertInfo& convertInfo);
  static TConvertStatus BlobToBCD(TConvertInfo& convertInfo);
  static TConvertStatus BlobToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus BlobToBool(TConvertInfo& convertInfo);
  static TConvertStatus BlobToDate(TConvertInfo& convertInfo);
  static TConvertStatus BlobToTime(TConvertInfo& convertInfo);
  static TConvertStatus BlobToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus BlobToSQLTimeStamp(TConvertInfo& convertInfo);

  // ---- Blob content from SourceOffset to binary destinations ----

  static TConvertStatus BlobToBytes(TConvertInfo& convertInfo);
  static TConvertStatus BlobToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus BlobToExtVarBytes(TConvertInfo& convertInfo);
  // A byte array; always csSuccess.
  static TConvertStatus BlobToVariant(TConvertInfo& convertInfo);

  // ---- Memo text: at most the room is read, so the copy never cuts ----

  static TConvertStatus MemoToAStr(TConvertInfo& convertInfo);
  static TConvertStatus MemoToWStr(TConvertInfo& convertInfo);
  static TConvertStatus MemoToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus MemoToExtWStr(TConvertInfo& convertInfo);
  // The ANSI forms can outgrow the room: csStringTruncated.
  static TConvertStatus WideMemoToAStr(TConvertInfo& convertInfo);
  static TConvertStatus WideMemoToWStr(TConvertInfo& convertInfo);
  static TConvertStatus WideMemoToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus WideMemoToExtWStr(TConvertInfo& convertInfo);
};

}  // namespace vex
