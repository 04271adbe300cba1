// TDBFDBase, the dBase III table and the base of every format, in the order of
// this file: file names (found without regard to case), opening (the header,
// descriptors, memo file and production index, checked against the file in the
// numbered steps of Open), navigation and records, field descriptors,
// creation (CreateTable's numbered steps), changes (insert, edit, delete and
// rollback, after ReloadSharedState has read what other openers committed) and
// field descriptions, then the dBase IV and V tables. Values, the index side,
// rewrites, ALTER TABLE and dBase VII live in the DBFDBase_*.cpp files.
#include "DBFDBase.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "ByteOrder.h"
#include "DBFConstsVex.h"
#include "DBFJournal.h"
#include "DBFStatementMark.h"
#include "Exceptions.h"
#include "FileOps.h"
#include "Format.h"
#include "MemData.h"
#include "SysUtils.h"

namespace vex {

std::string TableFileName(const std::string& tableName) {
  return SameText(ExtractFileExt(tableName), ".dbf") ? tableName : tableName + ".DBF";
}

std::string TablePath(const std::string& database, const std::string& tableName) {
  std::string path = database;
  if (path.empty() || path.back() != '/') path += '/';
  return path + TableFileName(tableName);
}

// The folder listed is the one before the last "/": on this system "\" is an
// ordinary character of a table's name, where ExtractFilePath splits at it.
std::vector<std::string> FilesNoCase(const std::string& path) {
  std::vector<std::string> found;
  const size_t nameAt = path.rfind('/') + 1;  // 0 without a "/"
  const std::string folder = path.substr(0, nameAt), name = path.substr(nameAt);
  if (DIR* dir = opendir(folder.empty() ? "." : folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (SameText(entry->d_name, name)) found.push_back(folder + entry->d_name);
    }
    closedir(dir);
  }
  return found;
}

std::string FindFileNoCase(const std::string& path) {
  if (FileExists(path)) return path;
  const auto found = FilesNoCase(path);
  return found.empty() ? path : found.front();
}

namespace {

// The field letters of the dBase III class (dBase III, FoxPro 2, HiPer-Six)
// and of the dBase IV and V class.
constexpr std::string_view kDBaseIIILetters = "CDLMN";
constexpr std::string_view kDBaseIVLetters = "CDLMNBFGO";

bool AllLettersIn(std::string_view letters, std::string_view allowed) {
  return std::all_of(letters.begin(), letters.end(),
                     [&](char c) { return c != 0 && allowed.find(c) != std::string_view::npos; });
}

// The type letters of the field descriptors of a table of the dBase III
// layout (32-byte descriptors from offset 32 up to the 0x0D terminator or the
// data offset), as far as the file holds them.
std::string DescriptorLetters(TFileStream& stream, const uint8_t* head) {
  const size_t dataOffset = size_t(head[8]) | size_t(head[9]) << 8;
  std::string descriptors(dataOffset > kHeaderSize ? dataOffset - kHeaderSize : 0, '\0');
  descriptors.resize(
      size_t(std::max<int32_t>(0, stream.Read(descriptors.data(), int32_t(descriptors.size())))));
  std::string letters;
  for (size_t at = 0; at + 32 <= descriptors.size() && descriptors[at] != '\x0D'; at += 32)
    letters += descriptors[at + 11];
  return letters;
}

}  // namespace

TDBFFormat RecognizeDBFFormat(const std::string& fileName, TDBFFormat requested) {
  const std::string path = FindFileNoCase(fileName);
  if (!FileExists(path)) return requested;
  // A peek at the first byte takes no share lock: a table another opener
  // holds exclusively is still recognized (its Open is what gets refused).
  TFileStream stream(path, fmOpenRead);
  uint8_t head[kHeaderSize];
  const int32_t got = stream.Read(head, kHeaderSize);
  if (got < int32_t(kHeaderSize)) {
    throw Exception(
        Format("%s: Error: FileStream.Size %d, readed %d; the header at offset 0 needs %d bytes",
               ExtractFileName(path), stream.Size(), got, int(kHeaderSize)));
  }
  const uint8_t b = head[0];
  if (b == 0xE5 || b == 0x65) return dfHiPerSix;
  if ((b & 0x7F) == 0x75) return dfFoxPro2;
  if (b >= 0x30 && b <= 0x3F) return dfVisualFoxPro;
  if ((b & 7) == 4) return dfdBaseVII;
  if (b & 8) return dfdBaseV;
  // dBase III's own mark of a memo (dBase IV and V set bit 3 beside bit 7):
  // its .DBT has the dBase III layout, which no other format's memo class
  // reads, whatever the request.
  if (b == 0x83) return dfdBaseIII;
  // No rule matches: formats of the dBase III layout keep the requested one;
  // a dBase VII or Visual FoxPro request would misread the layout. The
  // version byte of a table without a memo is the same (0x03) for dBase III
  // and IV, so the fields decide where the requested class would refuse one:
  // a table whose fields dBase IV takes (an F field) opens as dBase IV,
  // whatever the request.
  const TDBFFormat layout =
      requested == dfdBaseVII || requested == dfVisualFoxPro ? dfdBaseIII : requested;
  if (layout == dfdBaseIV || layout == dfdBaseV) return layout;
  const std::string letters = DescriptorLetters(stream, head);
  if (!AllLettersIn(letters, kDBaseIIILetters) && AllLettersIn(letters, kDBaseIVLetters))
    return dfdBaseIV;
  return layout;
}

TDBFDBase::TDBFDBase(const std::string& database, const std::string& tableName,
                     TDBFCodePage codePage, TDBFConnectMode connectMode,
                     TDBFIndexKind indexOnReading)
    : FFileName(TablePath(database, tableName)),
      FHeader(kDBase7HeaderSize, '\0'),
      FCodePage(codePage),
      FConnectMode(connectMode),
      FIndexOnReading(indexOnReading) {}

TDBFDBase::~TDBFDBase() {
  // Only COMMIT commits: a transaction whose table object goes is rolled
  // back. When that fails, its journal stays for the next holder to put back.
  if (!FStream || !FTransactionBegun) return;
  FPendingRecords.clear();
  try {
    FJournal->Rollback();
  } catch (const std::exception&) {
  }
}

void TDBFDBase::Fail(const std::string& what) const {
  throw Exception(Format("%s: %s", ExtractFileName(FFileName), what));
}

void TDBFDBase::FailField(int fieldNo, const std::string& what) const {
  Fail(Format("field %s: %s", GetFieldName(fieldNo), what));
}

void TDBFDBase::FailDateText(int fieldNo, const std::string& text) const {
  throw EConvertError(Format("%s: field %s of record %d holds '%s', which is not a date",
                             ExtractFileName(FFileName), GetFieldName(fieldNo), FCurrentRecNo + 1,
                             text));
}

void TDBFDBase::RefuseChange() const {
  throw Exception(ReadOnlyTableMessage(FFileName, FReadOnlyReason));
}

std::string WriteRefusal(const std::string& path) {
  const int fd = FileOps().Open(path.c_str(), TFileOpenMode::ReadWrite);
  if (fd >= 0) {
    FileOps().Close(fd);
    return {};
  }
  const int error = errno;
  if (error != EACCES && error != EPERM && error != EROFS) return {};
  const int readFd = FileOps().Open(path.c_str(), TFileOpenMode::Read);
  if (readFd < 0) return {};
  FileOps().Close(readFd);
  return SysErrorMessage(error);
}

std::string ReadOnlyTableMessage(const std::string& path, const std::string& reason) {
  return Format("Table file \"%s\" may only be read (%s): the table cannot be changed", path,
                reason);
}

bool TDBFDBase::HasProductionIndex() const {
  return (uint8_t(FHeader[kFlagsAt]) & kFlagProductionIndex) != 0;
}

void TDBFDBase::CheckIndexKeptAnew() const {
  if (HasProductionIndex() && !FIndexFile) {
    Fail("its production index cannot be kept yet, so the table cannot be changed");
  }
  CheckIndexKeysBuildable();
}

std::string TDBFDBase::ReadFileBytes(int64_t offset, int64_t count) {
  std::string bytes(size_t(count), '\0');
  FStream->Seek(offset, soBeginning);
  const int32_t got = count ? FStream->Read(bytes.data(), int32_t(count)) : 0;
  bytes.resize(size_t(std::max(got, 0)));
  return bytes;
}

void TDBFDBase::WriteFileBytes(int64_t offset, std::string_view bytes) {
  RefuseChangeIfReadOnly();
  if (offset < 0) throw Exception("DBFData seek error");
  FStateKeptUnder = FReadKnownUnder = 0;  // a write may fail halfway
  int64_t put = -1;
  try {
    put = WriteBytesAt(*FStream, offset, bytes);
  } catch (...) {
    InvalidateReadCache();
    throw;
  }
  if (put != int64_t(bytes.size())) {
    InvalidateReadCache();
    throw Exception(Format("Written %d bytes instead of %d", put, int(bytes.size())));
  }
  // The records read ahead stay as the file now holds them: what this
  // object wrote over them is copied in, so that a statement that writes the
  // records it reads keeps reading ahead.
  const int64_t cacheEnd = FReadCacheAt + int64_t(FReadCache.size());
  const int64_t from = std::max(offset, FReadCacheAt),
                to = std::min(offset + int64_t(bytes.size()), cacheEnd);
  if (FReadCacheAt >= 0 && from < to) {
    std::memcpy(FReadCache.data() + (from - FReadCacheAt), bytes.data() + (from - offset),
                size_t(to - from));
  }
  // So do the blocks kept, over the bytes they hold.
  const int64_t end = offset + int64_t(bytes.size());
  if (!FReadBlocks.MayHold(offset, end)) return;
  for (int64_t first = offset - offset % kReadBlock; first < end; first += kReadBlock) {
    int64_t size = 0;
    char* block = FReadBlocks.Find(first, size);
    if (!block) continue;
    const int64_t blockFrom = std::max(offset, first), blockTo = std::min(end, first + size);
    if (blockFrom < blockTo) {
      std::memcpy(block + (blockFrom - first), bytes.data() + (blockFrom - offset),
                  size_t(blockTo - blockFrom));
    }
  }
}

// ---- Opening ----

bool TDBFDBase::Open() {
  if (FStream) {
    FCloseWhenDone = false;  // opened again before the transaction's end
    return true;
  }
  TCloseOnFailure closeOnFailure(*this);
  FFileName = FindFileNoCase(FFileName);
  OpenTableStream();
  // A transaction cut short left its journal: put back before anything is
  // read, by a holder of the update lock. While other openers are there,
  // the first holding of the update lock does it.
  if (const std::string journal = JournalName(FFileName); FileExists(journal)) {
    // Only a writer puts a journal back: a table that may only be read
    // would show the cut transaction's changes, so it is not read at all
    // (DBFReadOnlyTables.WhatOnlyAWriterCanFinishRefusesReading).
    if (ReadOnly()) {
      throw Exception(Format(
          "Table file \"%s\" cannot be read: the journal \"%s\" of a transaction cut short "
          "lies beside it, and it cannot be put back because the table may only be read (%s); "
          "a connection that may write the table puts it back",
          FFileName, journal, FReadOnlyReason));
    }
    PutBackJournalAtOpen();
  }
  // 1-2: the header, then the file's size. Another program's append
  // writes its records before the header's count: a size taken after the
  // header holds every record the count names, while one taken before may
  // miss an append made in between, which would read as a damaged file.
  std::string head(FHeaderSize, '\0');
  head.resize(size_t(std::max<int64_t>(FStream->ReadAt(0, head.data(), head.size()), 0)));
  const int64_t fileSize = FStream->Size();
  if (head.size() < FHeaderSize) {
    Fail(Format("Error: FileStream.Size %d, readed %d; the header at offset 0 needs %d bytes",
                fileSize, int(head.size()), int(FHeaderSize)));
  }
  FHeader.assign(kDBase7HeaderSize, '\0');
  FHeader.replace(0, head.size(), head);
  const auto header = ByteSpan(FHeader);
  // 3: the text encoding.
  const TDBFCodePage page =
      FCodePage != dpDefault ? FCodePage : LangDriverToCodePage(uint8_t(FHeader[kLangDrvAt]));
  FEncoding = DBFCodePageToWindows(page);
  // 4: memo indication.
  const uint8_t version = Version();
  FHasSqlTableFiles = (version & 0x70) != 0;
  FHasDbtMemoFiles =
      (version & 0x80) != 0 || ((FDBFFormat == dfFoxPro2 || FDBFFormat == dfVisualFoxPro) &&
                                (uint8_t(FHeader[kFlagsAt]) & kFlagMemo));
  // 5: record length and data offset against the file.
  const uint16_t recLen = ReadLE16(header, kRecLenAt);
  const uint16_t dataOffset = ReadLE16(header, kDataOffsetAt);
  if (recLen == 0) {
    Fail(Format("record length 0 at offset %d, expected at least 1", int(kRecLenAt)));
  }
  if (dataOffset < FHeaderSize + 1 || dataOffset > fileSize) {
    Fail(Format("data offset %d at offset %d lies outside %d..%d", int(dataOffset),
                int(kDataOffsetAt), int(FHeaderSize + 1), fileSize));
  }
  FCurrentRecordBuffer.assign(recLen, '\0');
  // 6: descriptors up to the terminator 0x0D, which must stand before the
  // data: without it the data offset cuts the descriptors short, or the
  // bytes taken for descriptors are something else.
  FFields.clear();
  int64_t pos = int64_t(FHeaderSize);
  int64_t afterTerminator = -1;
  while (pos + int64_t(FFieldSize) <= dataOffset) {
    std::string desc = ReadFileBytes(pos, int64_t(FFieldSize));
    if (!desc.empty() && desc[0] == '\x0D') {
      afterTerminator = pos + 1;
      break;
    }
    if (desc.size() < FFieldSize) {
      Fail(Format("error: readed %d; the descriptor at offset %d needs %d bytes", int(desc.size()),
                  pos, int(FFieldSize)));
    }
    FFields.push_back(std::move(desc));
    pos += int64_t(FFieldSize);
  }
  if (afterTerminator < 0) {
    const std::string rest = pos < dataOffset ? ReadFileBytes(pos, 1) : std::string();
    if (rest != "\x0D") {
      Fail(Format(
          "descriptor terminator 0x0D expected at offset %d before the data offset %d, "
          "found %s",
          pos, int(dataOffset),
          rest.empty() ? std::string("the data") : Format("0x%.2X", unsigned(uint8_t(rest[0])))));
    }
    afterTerminator = pos + 1;
  }
  FFieldCount = int(FFields.size());
  // 7: offsets, lengths and types.
  FOffsets.assign(FFieldCount, 0);
  FLengths.assign(FFieldCount, 0);
  FNullMaskFieldIndex = -1;
  auto descriptorAt = [&](int i) { return int64_t(FHeaderSize + size_t(i) * FFieldSize); };
  int64_t running = 1;
  for (int i = 0; i < FFieldCount; ++i) {
    FOffsets[i] = int32_t(running);
    const char letter = GetFieldType(i);
    const int64_t typeAt = descriptorAt(i) + int64_t(FLayout->TypeAt);
    FLengths[i] = GetFieldLength(i);
    if (letter == 0) {
      FailField(i, Format("Field type not allowed for table type %s (type byte 0 at offset %d)",
                          DBFFormatName(FDBFFormat), typeAt));
    }
    if (!IsFieldTypeAllowed(letter)) {
      FailField(i, Format("Field type %s not allowed for table type %s (type byte at offset %d)",
                          letter, DBFFormatName(FDBFFormat), typeAt));
    }
    CheckFieldSize(i, letter, FLengths[i]);
    // Decimals beyond the length describe no number a field could hold.
    const int decimals = GetFieldNumDecimal(i);
    if ((letter == 'N' || letter == 'F') && decimals > FLengths[i]) {
      FailField(i, Format("decimals %d at offset %d exceed the length %d", decimals,
                          descriptorAt(i) + int64_t(FLayout->DecAt), FLengths[i]));
    }
    running += FLengths[i];
  }
  if (running != recLen) {
    Fail(Format("record length %d at offset %d, fields need %d", int(recLen), int(kRecLenAt),
                running));
  }
  // The records the file really holds. A header that counts more (a copy cut
  // short, another writer) opens with the whole records and a notice naming
  // the first record missing or cut (DBFDamagedFiles.DamagedHeaders); records
  // beyond the count are an append that never committed and stay unread.
  const int32_t numRecs = ReadLE<int32_t>(header, kNumRecsAt);
  if (numRecs < 0) {
    Fail(Format("record count %d at offset %d is negative", numRecs, int(kNumRecsAt)));
  }
  const int64_t held = (fileSize - dataOffset) / recLen;
  if (numRecs > held) {
    const int64_t cutAt = dataOffset + held * recLen;
    NoticeDBFDamage(
        Format("%s: record count %d at offset %d exceeds the file of %d bytes: "
               "record %d at offset %d has %d of %d bytes; records read: %d",
               ExtractFileName(FFileName), numRecs, int(kNumRecsAt), fileSize, held + 1, cutAt,
               fileSize - cutAt, int(recLen), held));
  }
  FRecordCount = int32_t(std::min<int64_t>(numRecs, held));
  FStream->Seek(afterTerminator, soBeginning);
  AssignNullFlagBits();
  // 8: the memo file.
  bool hasMemoField = false;
  for (int i = 0; i < FFieldCount; ++i) hasMemoField |= GetFieldTypeIsMemo(GetFieldType(i));
  const std::string memoName = FindFileNoCase(ChangeFileExt(FFileName, GetMemoExt()));
  // FoxPro tables of other writers may lack the memo flag while holding memo
  // fields: their memo file is used when it exists (python3-dbf writes such).
  if (!FHasDbtMemoFiles && hasMemoField &&
      (FDBFFormat == dfFoxPro2 || FDBFFormat == dfVisualFoxPro) && FileExists(memoName)) {
    FHasDbtMemoFiles = true;
  }
  // Without its memo file a table still opens; its memo fields raise when used.
  // A table that may only be read opens its memo and index files for
  // reading too (the index object asks ReadOnly), and reads them as a
  // writable table does (DBFReadOnlyTables.MemosAndTagsAreReadAsOnAWritableTable).
  if (FHasDbtMemoFiles && FileExists(memoName)) {
    FMemo = NewMemo(memoName, false);
    FMemo->Open(ReadOnly());
  }
  // 9: the production index.
  FKeyFields.assign(FFieldCount, false);
  OpenProductionIndex();
  FCurrentRecNo = -1;
  closeOnFailure.Release();
  return true;
}

void TDBFDBase::PutBackJournalAtOpen() {
  TFileLocks& locks = FStream->Locks();
  if (locks.Exclusive()) {
    PutBackJournal(FFileName);
    return;
  }
  // Alone a moment ago: the hold decides, and the journal is looked for
  // again under it (another opener may have put it back, or begun its own).
  if (!locks.SoleOpener()) return;
  try {
    locks.LockUpdates();
  } catch (const EStreamError&) {
    return;  // held by a newcomer's transaction: its holder deals with it
  }
  try {
    PutBackJournal(FFileName);
  } catch (...) {
    locks.UnlockUpdates();
    throw;
  }
  locks.UnlockUpdates();
}

// The lengths a field type allows: lo..hi (one byte holds at most 255).
// False for a letter without a layout ("P") or an unknown one.
bool FieldLengthRange(char letter, TDBFFormat format, int& lo, int& hi) {
  lo = 1;
  hi = 255;
  switch (letter) {
    case 'C':
    case 'Q':
    case 'V':
      hi = 254;
      return true;
    case 'N':
    case 'F':
      hi = 32;
      return true;
    case 'Y':
    case 'D':
    case 'T':
    case '@':
      lo = hi = 8;
      return true;
    case 'B':
      if (format == dfVisualFoxPro) lo = hi = 8;
      return true;
    case 'O':
      // dBase VII keeps a double in eight bytes; dBase V reads no "O" value.
      if (format == dfdBaseVII) lo = hi = 8;
      return true;
    case 'I':
    case '+':
      lo = hi = 4;
      return true;
    case 'L':
      lo = hi = 1;
      return true;
    case 'M':
    case 'G':
    case 'W':
    case '0':
      return true;
    default:
      return false;
  }
}

void TDBFDBase::CheckFieldSize(int fieldNo, char letter, int length) {
  const int64_t lengthAt = int64_t(FHeaderSize + size_t(fieldNo) * FFieldSize + FLayout->LenAt);
  int lo = 0, hi = 0;
  if (letter == 'P') FailField(fieldNo, Format("Type %s not implemented yet", letter));
  if (!FieldLengthRange(letter, FDBFFormat, lo, hi)) {
    FailField(fieldNo, Format("Unknown type %s", letter));
  }
  if (length < lo || length > hi) {
    FailField(fieldNo, Format("Field type \"%s\" size %d mismatch (length at offset %d, expected "
                              "%d..%d)",
                              letter, length, lengthAt, lo, hi));
  }
  if (letter == '0') FNullMaskFieldIndex = fieldNo;
}

void TDBFDBase::Close() {
  // Only COMMIT commits: inside a transaction that changed the table, its
  // files, journal and update lock stay until the transaction ends, which
  // closes the table unless it was opened again before.
  if (FStream && FTransactionBegun) {
    FCloseWhenDone = true;
    InvalidateReadCache();
    FLastReadRecNo = -1;
    FCurrentRecNo = -1;
    return;
  }
  FCloseWhenDone = false;
  FCommitUnconfirmed = false;
  FJournal.reset();
  FPendingRecords.clear();
  InvalidateReadCache();
  FLastReadRecNo = -1;
  FIndexFile.reset();
  FMemo.reset();
  FStream.reset();
  FTransactionChanges = 0;
  FCurrentRecNo = -1;
}

// ---- Navigation and records ----

void TDBFDBase::First() { FCurrentRecNo = GetRecordCount() > 0 ? 0 : -1; }

void TDBFDBase::Next() {
  if (!Eof()) ++FCurrentRecNo;
}

int32_t TDBFDBase::GetRecordCount() const { return FRecordCount; }

void TDBFDBase::SetRecordCount(int32_t value) {
  FRecordCount = value;
  WriteLE<int32_t>(ByteSpan(FHeader), kNumRecsAt, value);
}

bool TDBFDBase::ReadRecord() {
  if (FCurrentRecNo < 0) return false;
  const int64_t recLen = int64_t(FCurrentRecordBuffer.size());
  const int64_t at = RecordOffset(FCurrentRecNo);
  // Only counted records are read: the count was checked against the file.
  if (FCurrentRecNo >= FRecordCount) {
    Fail(Format("record %d at offset %d lies past the %d records of the table", FCurrentRecNo + 1,
                at, FRecordCount));
  }
  // The memos kept with the record before belong to that record.
  if (FMemo) FMemo->ForgetKeptValues();
  const bool sequential = FCurrentRecNo == FLastReadRecNo + 1;
  FLastReadRecNo = FCurrentRecNo;
  // Records read ahead serve while the holding they were read under lasts:
  // nobody else changed the file since.
  if (FReadCacheAt >= 0 && at >= FReadCacheAt &&
      at + recLen <= FReadCacheAt + int64_t(FReadCache.size()) && ReadCacheHeld()) {
    // Copied over the buffer in place: it has the record's length already.
    std::memcpy(FCurrentRecordBuffer.data(), FReadCache.data() + (at - FReadCacheAt),
                size_t(recLen));
    FRecordUncommitted = FTransactionBegun;
    return true;
  }
  return ReadRecordFromFile(at, sequential);
}

bool TDBFDBase::ReadRecordFromFile(int64_t at, bool sequential) {
  const int64_t recLen = int64_t(FCurrentRecordBuffer.size());
  // The records read ahead go; their room stays for the next ones, which
  // overwrite it (refilled whole, it is not cleared first).
  FReadCacheAt = -1;
  FReadCacheUnder = 0;
  // The record is read under a holding of the update lock, which every
  // other opener's transaction keeps from its first change to its end: it
  // is as some commit left it. Without one (another opener of this thread
  // holds the lock for its transaction, and nobody else changes anything
  // while this thread reads) the record is read alone and serves once.
  TFileLocks& locks = FStream->Locks();
  const bool exclusive = locks.Exclusive();
  // A file that may only be read cannot take the update lock (a write lock):
  // its records are read as the file holds them.
  const bool held = exclusive || (!ReadOnly() && locks.LockUpdatesToRead());
  struct TLetGo {
    TFileLocks* Locks;
    ~TLetGo() {
      if (Locks) Locks->UnlockUpdates();
    }
  } letGo{held && !exclusive ? &locks : nullptr};
  uint64_t under = 0;
  if (exclusive) {
    under = kHeldExclusively;
  } else if (held) {
    under = locks.UpdateLockTake();
    // A journal a gone writer left holds changes nobody committed: put back
    // first (once per holding), which may leave fewer records.
    PutBackLeftJournal();
    if (FCurrentRecNo >= FRecordCount) {
      Fail(Format("record %d at offset %d lies past the %d records of the table", FCurrentRecNo + 1,
                  at, FRecordCount));
    }
  }
  // A transaction of this object, or of another opener of this thread, may
  // have changed the record: its memos are read with it (ReadRecordMemos).
  FRecordUncommitted = !exclusive && (!held || FTransactionBegun);
  const int64_t readAhead = sequential && under != 0 ? FReadAhead : 0;
  FReadAhead = readAhead != 0 ? std::min(readAhead * 2, kReadAheadMax) : kReadAheadMin;
  const int64_t records = std::clamp<int64_t>(readAhead / recLen, 1, FRecordCount - FCurrentRecNo);
  if (at <= 0) throw Exception("DBFData seek error");
  // Room for the largest read ahead at once: the reads that grow toward it
  // write over the same bytes, where a buffer grown with them would take
  // new pages at each step.
  if (readAhead != 0 && FReadCache.capacity() < size_t(kReadAheadMax + recLen))
    FReadCache.reserve(size_t(kReadAheadMax + recLen));
  FReadCache.resize(size_t(records * recLen));
  // Through the stream, which sees the changes a transaction of this object
  // holds in memory, and reads the file through the file operations (where
  // a test's double holds a reader between two reads).
  const int64_t got =
      std::max<int64_t>(readAhead == 0 && under != 0
                            ? ReadThroughBlocks(at, FReadCache.data(), recLen, under)
                            : FStream->ReadAt(at, FReadCache.data(), size_t(records * recLen)),
                        0);
  // A file cut under the open table (another writer) holds fewer records
  // than the count: the whole ones read, the cut one is an error. The count
  // and the file stay as they are: a read never writes
  // (DBFDamagedFiles.AFileCutUnderAnOpenTable).
  if (got < recLen) {
    FReadCache.clear();
    Fail(Format("Read %d bytes instead of %d at offset %d (record %d)", got, recLen, at,
                FCurrentRecNo + 1));
  }
  FReadCache.resize(size_t(got / recLen * recLen));
  FReadCacheAt = at;
  FReadCacheUnder = under;
  std::memcpy(FCurrentRecordBuffer.data(), FReadCache.data(), size_t(recLen));
  return true;
}

int64_t TDBFDBase::ReadThroughBlocks(int64_t offset, char* out, int64_t count, uint64_t under) {
  if (FReadBlocksUnder != under) {
    FReadBlocks.Clear();
    FReadBlocksUnder = under;
  }
  int64_t done = 0;
  while (done < count) {
    const int64_t at = offset + done, first = at - at % kReadBlock;
    int64_t size = 0;
    const char* block = FReadBlocks.Find(first, size);
    if (!block && FSampling && FSampleBlockAt == first && FSampleBlockUnder == under) {
      block = FReadBlockOnce.data();
      size = FSampleBlockSize;
    }
    // A block kept short (the file ended in it) is read again for what
    // was appended since. Past the budget a block serves this read only:
    // the blocks kept stay (a walk through more blocks than the budget
    // holds would push out, least recently used first, every block just
    // before its next use).
    if (!block || at >= first + size) {
      char* room = FSampling ? nullptr : FReadBlocks.Take(first);
      if (!room) {
        FReadBlockOnce.resize(size_t(kReadBlock));
        room = FReadBlockOnce.data();
      }
      size = std::max<int64_t>(FStream->ReadAt(first, room, size_t(kReadBlock)), 0);
      if (FSampling) {
        FSampleBlockAt = first;
        FSampleBlockSize = size;
        FSampleBlockUnder = under;
      } else {
        FReadBlocks.SetSize(first, size);
      }
      block = room;
    }
    const int64_t n = std::min(count - done, first + size - at);
    if (n <= 0) break;  // the file ends here
    std::memcpy(out + done, block + (at - first), size_t(n));
    done += n;
  }
  return done;
}

void TDBFDBase::ReadRecordMemos() {
  if (!FMemo) return;
  FMemo->ForgetKeptValues();
  FMemo->SetKeepValues(true);
  for (int i = 0; i < FFieldCount; ++i) {
    if (!GetFieldTypeIsMemo(GetFieldType(i))) continue;
    // A memo that cannot be read now raises when its value is asked.
    try {
      Variant value;
      if (!GetFieldNull(i)) GetFieldValue(i, value);
    } catch (const std::exception&) {
    }
  }
  FMemo->SetKeepValues(false);
}

void TDBFDBase::WriteRecord() {
  const int64_t at = RecordOffset(FCurrentRecNo);
  if (FCurrentRecNo < 0 || at <= 0) throw Exception("DBFData seek error");
  WriteFileBytes(at, FCurrentRecordBuffer);
}

void TDBFDBase::WriteHeader() {
  const std::string_view header = std::string_view(FHeader).substr(0, FHeaderSize);
  // Rewritten with every appended row: a store into the mapped first page
  // where the stream has one, the same bytes in the file as a write.
  if (FStream->WriteInHead(0, header.data(), header.size())) {
    InvalidateReadCache();
    return;
  }
  WriteFileBytes(0, header);
}

void TDBFDBase::WriteFieldDescriptor(int fieldNo) {
  WriteFileBytes(int64_t(FHeaderSize + size_t(fieldNo) * FFieldSize), Descriptor(fieldNo));
}

// ---- Fields ----

std::string TDBFDBase::GetField(int fieldNo) const { return Descriptor(fieldNo); }

int TDBFDBase::GetFieldNo(const std::string& fieldName) const {
  for (int i = 0; i < FFieldCount; ++i) {
    if (SameText(GetFieldName(i), fieldName)) return i;
  }
  return -1;
}

bool TDBFDBase::GetFieldIsUniqueKey(int fieldNo) const {
  if (!FIndexFile) return false;
  for (int tag = 0; tag < FIndexFile->GetIndexCount(); ++tag)
    if (FIndexFile->GetIndexExpression(tag).FieldNo == fieldNo && FIndexFile->IsUniqueFieldTag(tag))
      return true;
  return false;
}

int TDBFDBase::GetFieldLength(int fieldNo) const {
  return uint8_t(Descriptor(fieldNo)[FLayout->LenAt]);
}
int TDBFDBase::GetFieldNumDecimal(int fieldNo) const {
  return uint8_t(Descriptor(fieldNo)[FLayout->DecAt]);
}
AnsiString TDBFDBase::GetFieldName(int fieldNo) const {
  return NameFromBytes(reinterpret_cast<const uint8_t*>(Descriptor(fieldNo).data()),
                       FLayout->NameSize);
}

bool TDBFDBase::IsFieldTypeAllowed(char letter) const {
  return kDBaseIIILetters.find(letter) != std::string_view::npos && letter != 0;
}
bool TDBFDBase::IsIndexTypeAllowed(char letter) const {
  return letter != 0 && std::string_view("CDN").find(letter) != std::string_view::npos;
}

int TDBFDBase::GetFieldDbfType(int fieldNo) const {
  switch (GetFieldType(fieldNo)) {
    case 'C':
      return 2501;
    case 'M':
      return 2505;
    case 'N':
      return 2515;
    case 'D':
      return 2517;
    case 'L':
      return 2520;
    default:
      throw Exception(Format("Unknown field type %s", GetFieldType(fieldNo)));
  }
}

std::string TDBFDBase::FieldBytes(int fieldNo) const {
  return FCurrentRecordBuffer.substr(size_t(FOffsets.at(fieldNo)), size_t(FLengths.at(fieldNo)));
}

void TDBFDBase::PutFieldBytes(int fieldNo, const std::string& bytes) {
  VEX_ASSERT(bytes.size() == size_t(FLengths.at(fieldNo)));
  FCurrentRecordBuffer.replace(size_t(FOffsets[fieldNo]), bytes.size(), bytes);
}

// ---- Creation ----

void TDBFDBase::SetIndexFlag(std::string& descriptor, const TConstraintInfo&) {
  descriptor[kFlagMDXAt] = 0;
}

void TDBFDBase::SetMemoFlag(bool flag) {
  FHeader[kVersionAt] = char(flag ? Version() | 0x80 : Version() & 0x7F);
}

std::unique_ptr<TDBFMemoFile> TDBFDBase::NewMemo(const std::string& fileName, bool isNew) {
  return std::make_unique<TDBFMemoFile>(fileName, isNew, FConnectMode, FEncoding);
}

void TDBFDBase::FillFieldDescriptor(std::string& descriptor, TColumnInfo& column,
                                    int32_t& recordLength) {
  const AnsiString name = Utf8ToAnsi(column.Name).substr(0, FLayout->NameSize);
  descriptor.replace(0, name.size(), name);
  const char letter = TypeNameToLetter(column.DataType);
  if (letter == 0) throw Exception(Format("Unknown field type %s", column.DataType));
  // The type as the statement wrote it, the format as the connection names it.
  if (!IsFieldTypeAllowed(letter)) {
    throw Exception(
        Format("Field type %s not allowed for table type %s", column.DataType, FormatName()));
  }
  descriptor[FLayout->TypeAt] = letter;
  int32_t length = column.Length;
  if (length <= 0) {
    length = DefaultFieldLength(letter);
    if (length == 0) {
      throw Exception(
          Format("Unknown field length for field %s type %s", column.Name, column.DataType));
    }
  }
  if (FDBFFormat == dfHiPerSix && letter == 'M') length = 10;
  descriptor[FLayout->LenAt] = char(length);  // checked by CreateTable
  descriptor[FLayout->DecAt] = char(std::max(column.Scale, 0));
  recordLength += length;
}

void TDBFDBase::CreateTable(const std::string& database, const std::string& tableName,
                            const TTableMembers& members) {
  VEX_ASSERT(FFields.empty());
  VEX_ASSERT(!FStream);
  // 1: the header.
  const bool dBase7 = FDBFFormat == dfdBaseVII;
  FHeader.assign(kDBase7HeaderSize, '\0');
  static constexpr uint8_t kVersions[] = {0x03, 0x0B, 0x0B, 0x04, 0x75, 0x30, 0x65};
  FHeader[kVersionAt] = char(kVersions[FDBFFormat]);
  int year = 0, month = 0, day = 0;
  DecodeDate(DBFToday(), year, month, day);
  FHeader[kYearAt] = char((year - (FDBFFormat == dfVisualFoxPro ? 2000 : 1900)) & 0xFF);
  FHeader[kYearAt + 1] = char(month);
  FHeader[kYearAt + 2] = char(day);
  FHeader[kLangDrvAt] = char(CodePageToLangDriver(FCodePage));
  if (dBase7) FHeader.replace(kLangDrvNameAt, 8, "DBWINUS0");
  FEncoding = DBFCodePageToWindows(FCodePage);
  // 2-3: names and arrays.
  FFileName = TablePath(database, tableName);
  std::vector<TColumnInfo> columns = members.Columns;
  FFieldCount = int(columns.size());
  FFieldSize = dBase7 ? 48 : 32;
  FFields.assign(size_t(FFieldCount), std::string(FFieldSize, '\0'));
  FOffsets.assign(FFieldCount, 0);
  FLengths.assign(FFieldCount, 0);
  FFieldNoToFieldMaskIndex.assign(FFieldCount, 0);
  FFieldNoToFieldHasLenIndex.assign(FFieldCount, 0);
  FKeyFields.clear();
  bool hasMemo = false;
  int32_t recLen = 1;
  TIndexFieldArray indexFields;
  // 4: constraints. A primary key asks for a production index, which no
  // index class keeps yet: refuse it rather than write a table whose index
  // would go stale.
  const bool indexFormat = FDBFFormat != dfdBaseIII && FDBFFormat != dfHiPerSix;
  for (const TConstraintInfo& constraint : members.Constraints) {
    for (const TIndexColumnInfo& col : constraint.ColumnInfo) {
      if (col.ColumnIndex < 0 || col.ColumnIndex >= FFieldCount) continue;
      SetIndexFlag(Descriptor(col.ColumnIndex), constraint);
      if (constraint.ConstraintType == ctPrimaryKey && indexFormat) {
        FHeader[kFlagsAt] = char(uint8_t(FHeader[kFlagsAt]) | kFlagProductionIndex);
        const bool listed = std::any_of(indexFields.begin(), indexFields.end(),
                                        [&](auto& f) { return f.FieldNo == col.ColumnIndex; });
        if (!listed) indexFields.push_back({col.ColumnIndex, constraint.Name});
      }
    }
  }
  if (HasProductionIndex() && !GetIndexClass()) {
    FFields.clear();
    Fail("its production index cannot be kept yet, so a primary key cannot be created");
  }
  // 5: columns.
  for (int i = 0; i < FFieldCount; ++i) {
    FOffsets[i] = recLen;
    const int32_t before = recLen;
    FillFieldDescriptor(Descriptor(i), columns[i], recLen);
    const char letter = GetFieldType(i);
    const int32_t length = recLen - before;
    // A length must fit its byte and suit its type, as opening checks it:
    // a table that cannot be opened again is never written.
    int lo = 0, hi = 0;
    if (!FieldLengthRange(letter, FDBFFormat, lo, hi)) {
      FFields.clear();
      throw Exception(Format("Type %s not implemented yet", letter));
    }
    if (length < lo || length > hi) {
      FFields.clear();
      throw Exception(Format("Field %s of type %s: length %d lies outside %d..%d", columns[i].Name,
                             letter, length, lo, hi));
    }
    FLengths[i] = length;
    hasMemo |= GetFieldTypeIsMemo(letter);
  }
  // 6: Visual FoxPro null flags.
  if (FDBFFormat == dfVisualFoxPro && GetNullableFieldCount() > 0) {
    TColumnInfo flags;
    flags.DataType = "NULLFLAGS";
    FFields.emplace_back(FFieldSize, '\0');
    FOffsets.push_back(recLen);
    const int32_t before = recLen;
    FillFieldDescriptor(FFields.back(), flags, recLen);
    FLengths.push_back(recLen - before);
    FNullMaskFieldIndex = FFieldCount;
    ++FFieldCount;
  }
  // 7-10: the descriptor area, the data offset and the record length.
  FHeaderSize = dBase7 ? kDBase7HeaderSize : kHeaderSize;
  std::string area;
  try {
    area = AssembleHeaderArea(FHeader, FFields, recLen);
  } catch (const Exception&) {
    FFields.clear();
    throw;
  }
  FHeader.replace(0, FHeaderSize, area, 0, FHeaderSize);
  area.erase(0, FHeaderSize);
  FPropDataOffs = int64_t(FHeaderSize + area.size());
  SetMemoFlag(hasMemo);
  if (HasProductionIndex()) {
    try {
      CheckIndexFieldsBuildable(indexFields);
    } catch (const Exception&) {
      FFields.clear();
      throw;
    }
  }
  // 11-13: the table file, the memo file and the production index.
  try {
    WriteNewTableFiles(area, hasMemo, indexFields);
  } catch (...) {
    FMemo.reset();
    FFields.clear();
    FFieldCount = 0;
    throw;
  }
  FFields.clear();
  FFieldCount = 0;
}

// ---- Changes ----

void TDBFDBase::ClearField(int fieldNo) {
  const size_t length = size_t(FLengths.at(fieldNo));
  FCurrentRecordBuffer.replace(size_t(FOffsets[fieldNo]), length, length, ' ');
}

void TDBFDBase::ReloadSharedState(bool forAppend) {
  if (HeldExclusively()) return;
  // Records read ahead may hold what another opener has changed since (the
  // blocks kept serve only under the holding they were read under).
  ForgetReadAhead();
  // Unbroken since our last insert, the update lock let no other append in.
  const bool kept = FStateKeptUnder != 0 && FStateKeptUnder == FStream->Locks().UpdateLockTake();
  FStateKeptUnder = FReadKnownUnder = 0;
  if (forAppend && !kept) {
    // The header's count moves with every append another opener commits,
    // and a rollback puts the count and the descriptors back together: while
    // it says what this opener knows, the records and the descriptors with
    // their autoincrement counters are as this opener left them.
    std::string head(kHeaderSize, '\0');
    const int64_t got = FileOps().ReadAt(FStream->Handle(), head.data(), kHeaderSize, 0);
    if (got < int64_t(kHeaderSize)) {
      Fail(Format("the header was cut to %d bytes by another writer",
                  int(std::max<int64_t>(got, 0))));
    }
    const int32_t numRecs = ReadLE<int32_t>(ByteSpan(head), kNumRecsAt);
    if (numRecs != FRecordCount) ReloadAfterOtherAppends(numRecs);
  }
  // The index object keeps page counts and tag roots that another opener's
  // key changes move: it reads them again before changing keys itself (and
  // keeps them, with its pages, while its holding of the lock lasts).
  if (FIndexFile) FIndexFile->Refresh();
}

bool TDBFDBase::BeginRead() {
  // Records read ahead may hold what another opener has changed since (the
  // blocks kept serve only under the holding they were read under); under
  // the same unbroken holding nobody has (below).
  if (!FStream || ReadOnly() || FConnectMode == cmExclusive) ForgetReadAhead();
  if (!FStream) return false;
  if (ReadOnly()) {
    // No update lock: what a writer appended since is counted from the
    // header, and a journal a writer is keeping (or left) refuses reading.
    if (const std::string journal = JournalName(FFileName); FileExists(journal)) {
      Fail(
          Format("the journal \"%s\" of a transaction lies beside the table, which may only be "
                 "read (%s): it cannot be read until a writer ends or puts back that transaction",
                 journal, FReadOnlyReason));
    }
    ReloadSharedState(true);
    return false;
  }
  if (FConnectMode == cmExclusive) return false;
  TFileLocks& locks = FStream->Locks();
  if (!locks.LockUpdatesToRead()) {
    ForgetReadAhead();
    // Another opener of this thread holds the lock for a transaction: while
    // this thread reads, nobody changes the files. What it holds is written
    // first, so that this reader finds the files as it left them.
    WriteHeldChangesOf(*FStream);
    ReloadSharedState(true);
    return false;
  }
  // An open transaction of this object holds the lock, and a read under the
  // holding of the last one found everything as the file holds it: nobody
  // changed anything since.
  const uint64_t take = locks.UpdateLockTake();
  // Records read ahead under this holding, unbroken since, are as the file
  // holds them (what this object wrote over them was copied in): a scan that
  // starts again, an inner loop's search once per outer row, reads on from
  // them.
  if (FTransactionBegun || FReadCacheUnder != take) ForgetReadAhead();
  if (FTransactionBegun || (FReadKnownUnder != 0 && FReadKnownUnder == take)) return true;
  try {
    PutBackLeftJournal();
    ReloadSharedState(true);
  } catch (...) {
    locks.UnlockUpdates();
    throw;
  }
  // The count and descriptors are the file's: an insert under the same
  // holding need not read them again.
  FStateKeptUnder = FReadKnownUnder = take;
  return true;
}

void TDBFDBase::EndRead() {
  // Closed since: closing its stream let go of every lock.
  if (FStream) FStream->Locks().UnlockUpdates();
}

void TDBFDBase::ReloadAfterOtherAppends(int32_t numRecs) {
  if (numRecs < 0) {
    Fail(Format("record count %d at offset %d is negative", numRecs, int(kNumRecsAt)));
  }
  // The records the file holds now (as Open counts them), so the new one
  // goes after every record another opener committed.
  const int64_t dataOffset = ReadLE16(ByteSpan(FHeader), kDataOffsetAt);
  const int64_t held = std::max<int64_t>(FileOps().Size(FStream->Handle()) - dataOffset, 0) /
                       int64_t(FCurrentRecordBuffer.size());
  SetRecordCount(int32_t(std::min<int64_t>(numRecs, held)));
  // The descriptors: another opener's appends moved the autoincrement counters.
  const int64_t length = int64_t(FFields.size() * FFieldSize);
  const std::string descriptors = ReadFileBytes(int64_t(FHeaderSize), length);
  if (int64_t(descriptors.size()) != length) {
    Fail(Format("the field descriptors at offset %d were cut by another writer", int(FHeaderSize)));
  }
  for (size_t i = 0; i < FFields.size(); ++i) {
    FFields[i] = descriptors.substr(i * FFieldSize, FFieldSize);
  }
}

void TDBFDBase::SetInTransaction(bool value) {
  if (value) {
    FInTransaction = true;
  } else if (FInTransaction) {
    CommitTransaction();
  }
}

void TDBFDBase::BeginTransactionChange() {
  if (FTransactionBegun && FJournal->State() == TJournalState::Broken) {
    Fail("an earlier write or flush of the transaction failed; only a rollback goes on from here");
  }
  if (!FInTransaction) return;
  if (FTransactionBegun) {
    WatchStatementChanges();
    return;
  }
  FStream->Locks().LockUpdates();
  try {
    // A journal a gone writer left is put back before this one starts over it.
    PutBackLeftJournal();
    // A statement that read or edited the table under this holding of the
    // lock knows it as the files hold it: nobody changed it since.
    const uint64_t take = FStream->Locks().UpdateLockTake();
    if (take == 0 || (take != FReadKnownUnder && take != FEditKnownUnder)) {
      ReloadSharedState(true);
    }
    FJournal = std::make_unique<TDBFJournal>(FFileName);
    if (FStatementAlone) FJournal->SetStatementAlone();
    FJournal->Watch(*FStream);
    if (FMemo && FMemo->FileStream()) FJournal->Watch(*FMemo->FileStream());
    if (FIndexFile && FIndexFile->FileStream()) FJournal->Watch(*FIndexFile->FileStream());
  } catch (...) {
    FJournal.reset();
    FStream->Locks().UnlockUpdates();
    throw;
  }
  FTransactionRecordCount = FRecordCount;
  FPendingRecords.clear();
  // From here on the lock is let go only by the end of the transaction.
  FTransactionBegun = true;
}

void TDBFDBase::WatchStatementChanges() {
  if (!FStatementMark || FStatementBeganClean || FStatementMark->Watching()) return;
  // The records read ahead are the table file's bytes as its stream
  // presents them (this object's writes copied in): an edit's record need
  // not be read again to be kept.
  FStatementMark->SetKnownBytes([this](TFileStream& stream, int64_t at, char* out, size_t n) {
    if (&stream != FStream.get() || FReadCacheAt < 0 || at < FReadCacheAt ||
        at + int64_t(n) > FReadCacheAt + int64_t(FReadCache.size()) || !ReadCacheHeld())
      return false;
    std::memcpy(out, FReadCache.data() + (at - FReadCacheAt), n);
    return true;
  });
  FStatementMark->Watch({FStream.get(), FMemo ? FMemo->FileStream() : nullptr,
                         FIndexFile ? FIndexFile->FileStream() : nullptr});
}

void TDBFDBase::BeginStatement() {
  FStatementMark.reset();
  if (!FInTransaction) return;
  // Gathered records of earlier statements go to the stream first: the
  // mark keeps what the streams hold, and the statement's undo cuts them
  // back to their sizes now.
  if (FTransactionBegun) WritePendingRecords();
  FStatementMark = std::make_unique<TDBFStatementMark>();
  FStatementBeganClean = !FTransactionBegun;
  FMarkRecordCount = FRecordCount;
  FMarkChanges = FTransactionChanges;
}

void TDBFDBase::EndStatement() {
  if (FStatementMark) FStatementMark->Release();
  FStatementMark.reset();
}

void TDBFDBase::RollbackStatement() {
  std::unique_ptr<TDBFStatementMark> mark = std::move(FStatementMark);
  if (!mark) return;
  if (FStatementBeganClean) {
    // The statement made the transaction's first changes: the transaction's
    // own rollback undoes exactly them, and the transaction goes on clean.
    if (FTransactionBegun) {
      RollbackTransaction();
      FInTransaction = true;
    }
    return;
  }
  if (!mark->Watching()) return;  // it changed nothing
  try {
    mark->Undo();
    FPendingRecords.clear();
    FTransactionChanges = FMarkChanges;
    // What this object keeps of the files is read again from the streams,
    // which read as when the statement began, as after a put-back; the
    // count is the one then (the header's count is written only at the
    // commit).
    ReloadAfterPutBack();
    SetRecordCount(FMarkRecordCount);
    FCurrentRecNo = -1;
  } catch (...) {
    FJournal->SetBroken();
    throw;
  }
}

void TDBFDBase::ReleaseStatementMark() {
  // The mark stands before the journal on the streams: it goes first.
  if (FStatementMark) FStatementMark->Release();
  FStatementMark.reset();
}

void TDBFDBase::EndTransactionHold() {
  ReleaseStatementMark();
  if (!FTransactionBegun) return;
  FTransactionBegun = false;
  FPendingRecords.clear();
  FJournal.reset();
  FStream->Locks().UnlockUpdates();
  if (FCloseWhenDone) Close();  // closed during the transaction
}

void TDBFDBase::PutBackLeftJournal() {
  if (FJournal) return;
  const uint64_t take = FStream->Locks().UpdateLockTake();
  if (take == 0 || take == FJournalAskedUnder) return;
  FJournalAskedUnder = take;
  if (PutBackJournal(FFileName)) ReloadAfterPutBack();
}

void TDBFDBase::ReloadAfterPutBack() {
  InvalidateReadCache();
  FLastReadRecNo = -1;
  FStateKeptUnder = FReadKnownUnder = FEditKnownUnder = 0;
  const std::string head = ReadFileBytes(0, int64_t(FHeaderSize));
  if (head.size() < FHeaderSize) {
    Fail(Format("the header at offset 0 has %d bytes after the journal was put back, expected %d",
                int(head.size()), int(FHeaderSize)));
  }
  // A journal puts back what a transaction changed: never the layout.
  for (const size_t at : {kDataOffsetAt, kRecLenAt}) {
    if (ReadLE16(ByteSpan(head), at) != ReadLE16(ByteSpan(FHeader), at)) {
      Fail(Format("the header at offset %d changed from %d to %d under the open table", int(at),
                  int(ReadLE16(ByteSpan(FHeader), at)), int(ReadLE16(ByteSpan(head), at))));
    }
  }
  FHeader.replace(0, FHeaderSize, head);
  ReloadAfterOtherAppends(ReadLE<int32_t>(ByteSpan(head), kNumRecsAt));
  if (FIndexFile) FIndexFile->Open();
}

void TDBFDBase::WritePendingRecords() {
  if (FPendingRecords.empty()) return;
  const int64_t at = RecordOffset(FPendingFrom);
  // With the end mark after them; the header does not count them yet.
  WriteFileBytes(at, FPendingRecords + '\x1A');
  FPendingRecords.clear();
}

void TDBFDBase::WriteTransactionEnd() {
  if (!FTransactionBegun) return;
  if (FJournal->State() == TJournalState::Broken) {
    Fail("an earlier write or flush of the transaction failed; only a rollback goes on from here");
  }
  try {
    WritePendingRecords();
    // The records stand; now the count.
    if (FRecordCount != FTransactionRecordCount) WriteHeader();
  } catch (...) {
    FJournal->SetBroken();
    throw;
  }
}

void TDBFDBase::AfterCommitFailure() {
  if (!FTransactionBegun) return;
  // Before the commit point the journal and the lock stay for a rollback.
  if (FJournal->State() != TJournalState::Unconfirmed) return;
  FCommitUnconfirmed = true;
  EndTransactionHold();
}

void TDBFDBase::FinishTransactionWrites() { CommitTransactions({this}, false); }

void TDBFDBase::CommitTransactions(const std::vector<TDBFDBase*>& tables, bool end) {
  for (TDBFDBase* table : tables) table->ReleaseStatementMark();
  // A commit whose flush was not confirmed is confirmed first.
  for (TDBFDBase* table : tables) {
    if (!table->FCommitUnconfirmed) continue;
    FlushFolderOf(table->FFileName);
    table->FCommitUnconfirmed = false;
  }
  std::vector<TDBFDBase*> begun;
  std::vector<TDBFJournal*> journals;
  for (TDBFDBase* table : tables) {
    if (!table->FTransactionBegun) continue;
    // Every change is written: the journals' removal commits them.
    table->WriteTransactionEnd();
    table->FJournal->SetOneRow(table->FStatementAlone && table->FTransactionChanges <= 1);
    begun.push_back(table);
    journals.push_back(table->FJournal.get());
  }
  try {
    CommitJournals(journals);
  } catch (...) {
    for (TDBFDBase* table : begun) table->AfterCommitFailure();
    throw;
  }
  for (TDBFDBase* table : begun) table->EndTransactionHold();
  if (!end) return;
  for (TDBFDBase* table : tables) {
    table->FTransactionChanges = 0;
    table->FInTransaction = false;
    table->FStatementAlone = false;
  }
}

void TDBFDBase::CommitTransaction() { CommitTransactions({this}, true); }

void TDBFDBase::InsertRecord(std::vector<TVirtualValue>& values) {
  RefuseChangeIfReadOnly();
  CheckIndexKept();
  BeginTransactionChange();
  // The place of the new record, its memo blocks, its autoincrement numbers
  // and its keys are taken under the table's update lock (see
  // ReloadSharedState), which a transaction holds throughout.
  TFileUpdateLock lock(FStream->Locks());
  FEditKnownUnder = 0;
  if (!FTransactionBegun) {
    PutBackLeftJournal();
    ReloadSharedState(true);
  }
  FCurrentRecNo = GetRecordCount();
  // A new record starts from each field's no-value bytes: nothing of the
  // record read or written before may leak into it.
  FCurrentRecordBuffer[0] = ' ';
  for (int i = 0; i < FFieldCount; ++i) ClearField(i);
  for (size_t i = 0; i < values.size() && int(i) < FFieldCount; ++i) {
    if (IsSystemField(int(i))) continue;
    SetFieldValue(int(i), values[i], true);
  }
  // Keys go in before the record: a cut write leaves keys REINDEX removes.
  ReplaceRecordKeys({}, RecordKeys(), FCurrentRecNo);
  if (FTransactionBegun) {
    // Gathered; written in pieces, and counted by the commit.
    constexpr size_t kPendingLimit = size_t(1) << 18;
    if (FPendingRecords.empty()) FPendingFrom = FCurrentRecNo;
    FPendingRecords += FCurrentRecordBuffer;
    SetRecordCount(FCurrentRecNo + 1);
    ++FTransactionChanges;
    if (FPendingRecords.size() >= kPendingLimit) WritePendingRecords();
    return;
  }
  // Memo blocks are written; now the record, its end mark, and last the
  // count, which commits the row.
  const int64_t at = RecordOffset(FCurrentRecNo);
  FRecordWithEndMark.assign(FCurrentRecordBuffer);
  FRecordWithEndMark += '\x1A';
  WriteFileBytes(at, FRecordWithEndMark);
  SetRecordCount(FCurrentRecNo + 1);
  WriteHeader();
  FStateKeptUnder = FStream->Locks().UpdateLockTake();
}

void TDBFDBase::EditRecord(std::vector<TVirtualValue>& values) {
  RefuseChangeIfReadOnly();
  CheckIndexKept();
  BeginTransactionChange();
  // The record is read again and its keys changed under the update lock;
  // two edits of one record stay last-writer-wins.
  TFileUpdateLock lock(FStream->Locks());
  // What other openers changed is read again once per holding of the lock:
  // while it lasts nobody else changes the records or the index pages, and
  // this object's own edits keep the index object and the records read
  // ahead as the files hold them. An edit cut short leaves that unknown.
  const uint64_t take = FStream->Locks().UpdateLockTake();
  const bool known = take != 0 && take == FEditKnownUnder;
  FEditKnownUnder = 0;
  if (!FTransactionBegun) {
    PutBackLeftJournal();
    if (!known) ReloadSharedState(false);
  }
  WritePendingRecords();  // the record may be one the transaction gathered
  if (!ReadRecord()) Fail("no current record to edit");
  if (FInTransaction) ++FTransactionChanges;
  FRecordBeforeEdit.assign(FCurrentRecordBuffer);
  // A column the statement does not set keeps its bytes.
  for (size_t i = 0; i < values.size() && int(i) < FFieldCount; ++i) {
    if (values[i].Unchanged || IsSystemField(int(i))) continue;
    SetFieldValue(int(i), values[i], false);
  }
  if (EditedRecordKeys(FRecordBeforeEdit, FEditOldKeys, FEditNewKeys))
    ReplaceRecordKeys(FEditOldKeys, FEditNewKeys, FCurrentRecNo);
  // The record as read: a journal keeps it without reading it again.
  FStream->KnowBefore(RecordOffset(FCurrentRecNo), FRecordBeforeEdit.data(),
                      FRecordBeforeEdit.size());
  WriteRecord();
  FEditKnownUnder = take;
}

bool TDBFDBase::GetRecordDeleted() const {
  return !FCurrentRecordBuffer.empty() && FCurrentRecordBuffer[0] == '*';
}

void TDBFDBase::SetRecordDeleted(bool value) {
  RefuseChangeIfReadOnly();
  CheckIndexKept();
  BeginTransactionChange();
  // The record is read again and written under the update lock, as an edit is.
  TFileUpdateLock lock(FStream->Locks());
  FEditKnownUnder = 0;
  if (!FTransactionBegun) {
    PutBackLeftJournal();
    InvalidateReadCache();
  }
  WritePendingRecords();
  if (!ReadRecord()) Fail("no current record to delete");
  if (FInTransaction) ++FTransactionChanges;
  FCurrentRecordBuffer[0] = value ? '*' : ' ';
  WriteRecord();
}

void TDBFDBase::RollbackTransaction() {
  ReleaseStatementMark();
  if (FCommitUnconfirmed) {
    FCommitUnconfirmed = false;
    FTransactionChanges = 0;
    FInTransaction = false;
    Fail("the transaction committed (its flush was not confirmed): nothing is left to roll back");
  }
  if (FTransactionBegun) {
    // The journal holds what every change overwrote, in every file of the
    // table: one way back for a rollback and for an opener after a crash.
    FPendingRecords.clear();
    FJournal->Rollback();
    ReloadAfterPutBack();
    FCurrentRecNo = -1;
    EndTransactionHold();
  }
  FTransactionChanges = 0;
  FInTransaction = false;
  FStatementAlone = false;
}

std::string TDBFDBase::GetIndexKeyData(const TVirtualValue&, int, int) { return {}; }

void TDBFDBase::DescribeField(int fieldNo, int&, TVirtualFieldDesc& fieldDesc) {
  const char letter = GetFieldType(fieldNo);
  const int dbType = GetFieldDbfType(fieldNo);
  fieldDesc.Name = AnsiToUtf8(GetFieldName(fieldNo));
  fieldDesc.Length = std::string_view("CFNQV").find(letter) != std::string_view::npos
                         ? Word(GetFieldLength(fieldNo))
                         : 0;
  fieldDesc.Scale = Word(GetFieldNumDecimal(fieldNo));
  fieldDesc.DBType = Word(dbType);
  switch (dbType) {
    case 2501:
    case 2503:
      fieldDesc.DataType = dtAStr;
      break;
    case 2505:
      fieldDesc.DataType = dtMemo;
      break;
    case 2515:
      fieldDesc.DataType = GetFieldNumDecimal(fieldNo) > 0 ? dtFloat : dtInt64;
      break;
    case 2513:
      fieldDesc.DataType = dtFloat;
      // A double with decimals reports itself as numeric.
      if (GetFieldNumDecimal(fieldNo) > 0) fieldDesc.DBType = 2515;
      break;
    case 2523:
      fieldDesc.DataType = dtBlob;
      break;
    case 2517:
      fieldDesc.DataType = dtDate;
      break;
    case 2518:
      fieldDesc.DataType = dtDateTime;
      break;
    case 2519:
      fieldDesc.DataType = dtSQLTimeStamp;
      break;
    case 2520:
      fieldDesc.DataType = dtBool;
      break;
    case 2509:
    case 552:
      fieldDesc.DataType = dtInt32;
      break;
    case 551:
      fieldDesc.DataType = dtCurrency;
      break;
    case 2522:
      fieldDesc.DataType = dtVarBytes;
      break;
    default:
      throw Exception(Format("Unknown dbfType %d", dbType));
  }
  fieldDesc.IsKey = GetFieldIsUniqueKey(fieldNo);
  fieldDesc.IsAutoIncrement = dbType == 552;
  fieldDesc.Required = (GetFieldFlags(fieldNo) & 2) == 0;
  fieldDesc.Hidden = (GetFieldFlags(fieldNo) & 1) != 0;
  fieldDesc.ActualIndex = fieldNo;
}

// ---- dBase IV and V ----

TDBFDBaseIV::TDBFDBaseIV(const std::string& database, const std::string& tableName,
                         TDBFCodePage codePage, TDBFConnectMode connectMode,
                         TDBFIndexKind indexOnReading)
    : TDBFDBase(database, tableName, codePage, connectMode, indexOnReading) {
  FDBFFormat = dfdBaseIV;
}

std::unique_ptr<TDBFMemoFile> TDBFDBaseIV::NewMemo(const std::string& fileName, bool isNew) {
  return std::make_unique<TDBFIVMemo>(fileName, isNew, FConnectMode, FEncoding);
}

void TDBFDBaseIV::SetMemoFlag(bool flag) {
  FHeader[kVersionAt] = char(flag ? Version() | 0x88 : Version() & 0x77);
}

void TDBFDBaseIV::SetIndexFlag(std::string& descriptor, const TConstraintInfo& constraint) {
  descriptor[kFlagMDXAt] = constraint.ConstraintType == ctPrimaryKey ? 1 : 0;
}

void TDBFDBaseIV::OpenProductionIndex() {
  if (!HasProductionIndex()) return;
  FIndexFileType = itMDX;
  // Without an index class the table reads without its index and refuses changes.
  if (TDBFIndexFileClass make = GetIndexClass()) {
    FIndexFile = make(this, FindFileNoCase(ChangeFileExt(FFileName, GetIndexExt())), false, {});
    std::vector<std::string> names;
    FIndexFile->GetIndexFields(names);
    for (int i = 0; i < FFieldCount; ++i) {
      for (const std::string& name : names)
        FKeyFields[i] = FKeyFields[i] || SameText(name, GetFieldName(i));
    }
  }
}

TDBFDBaseV::TDBFDBaseV(const std::string& database, const std::string& tableName,
                       TDBFCodePage codePage, TDBFConnectMode connectMode,
                       TDBFIndexKind indexOnReading)
    : TDBFDBaseIV(database, tableName, codePage, connectMode, indexOnReading) {
  FDBFFormat = dfdBaseV;
}

bool TDBFDBaseV::IsFieldTypeAllowed(char letter) const {
  return letter != 0 && kDBaseIVLetters.find(letter) != std::string_view::npos;
}
bool TDBFDBaseV::IsIndexTypeAllowed(char letter) const {
  return letter != 0 && std::string_view("CDNFO").find(letter) != std::string_view::npos;
}

int TDBFDBaseV::GetFieldDbfType(int fieldNo) const {
  switch (GetFieldType(fieldNo)) {
    case 'B':
    case 'G':
      return 2523;
    case 'F':
      return 2515;
    case 'O':
      return 2513;
    default:
      return TDBFDBase::GetFieldDbfType(fieldNo);
  }
}

}  // namespace vex
