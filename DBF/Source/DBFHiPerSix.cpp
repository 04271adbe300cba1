/*
 * Stores a memo field as a binary reference into the memo file and leaves the other field types to
 * TDBFDBase. WriteMemoReference puts the reference into the record, GetFieldNull judges it by its
 * marker alone, and GetFieldValue follows it through ReadMemo to the bytes of the memo.
 */
#include "DBFHiPerSix.h"

#include "ByteOrder.h"
#include "Exceptions.h"
#include "Format.h"

namespace vex {

namespace {

// Memo reference (10 bytes, little-endian): marker 1 (16-bit), size (32-bit),
// first block (32-bit); blanks without a value.
constexpr size_t kRefSizeAt = 2, kRefBlockAt = 6, kRefLength = 10;

}  // namespace

TDBFHiPerSix::TDBFHiPerSix(const std::string& database, const std::string& tableName,
                           TDBFCodePage codePage, TDBFConnectMode connectMode,
                           TDBFIndexKind indexOnReading)
    : TDBFDBase(database, tableName, codePage, connectMode, indexOnReading) {
  FDBFFormat = dfHiPerSix;
}

std::unique_ptr<TDBFMemoFile> TDBFHiPerSix::NewMemo(const std::string& fileName, bool isNew) {
  return std::make_unique<TDBFHiPerSixMemo>(fileName, isNew, FConnectMode, FEncoding);
}

void TDBFHiPerSix::CheckFieldSize(int fieldNo, char letter, int length) {
  if (letter == 'M' && length != int(kRefLength)) {
    FailField(
        fieldNo,
        Format("Field type \"%s\" size %d mismatch (length at offset %d, expected %d)", letter,
               length, int64_t(FHeaderSize + size_t(fieldNo) * FFieldSize + kFieldLenAt),
               int(kRefLength)));
  }
  TDBFDBase::CheckFieldSize(fieldNo, letter, length);
}

// Size 300 at block 5 gives the bytes 01 00, 2C 01 00 00, 05 00 00 00. A size of 0 or less leaves
// ten blanks, whose first two read as 0x2020 instead of 1, so the field then counts as null.
void TDBFHiPerSix::WriteMemoReference(int fieldNo, uint32_t blockNo, int64_t size) {
  std::string ref(kRefLength, ' ');
  if (size > 0) {
    WriteLE16(ByteSpan(ref), 0, 1);
    WriteLE32(ByteSpan(ref), kRefSizeAt, uint32_t(size));
    WriteLE32(ByteSpan(ref), kRefBlockAt, blockNo);
  }
  PutFieldBytes(fieldNo, ref);
}

bool TDBFHiPerSix::GetFieldNull(int fieldNo) {
  if (GetFieldType(fieldNo) != 'M') return TDBFDBase::GetFieldNull(fieldNo);
  return ReadLE16(ByteSpan(FieldData(fieldNo), kRefLength), 0) != 1;
}

void TDBFHiPerSix::GetFieldValue(int fieldNo, Variant& value) {
  if (GetFieldType(fieldNo) != 'M') return TDBFDBase::GetFieldValue(fieldNo, value);
  value.Clear();
  const auto ref = ByteSpan(FieldData(fieldNo), kRefLength);
  if (ReadLE16(ref, 0) != 1) return;
  // Read as signed: a stored size of 0x80000000 or more turns negative and is not read, so the
  // value stays cleared, as it does when ReadMemo answers false.
  const int32_t size = ReadLE<int32_t>(ref, kRefSizeAt);
  const int32_t block = ReadLE<int32_t>(ref, kRefBlockAt);
  std::string bytes;
  if (size >= 0 && ReadMemo(fieldNo, block, size, bytes)) {
    value = VarByteArrayOf(bytes.data(), bytes.size());
  }
}

}  // namespace vex
