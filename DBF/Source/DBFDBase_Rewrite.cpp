// DBFDBase: the whole-file rewrites PACK, ZAP and DROP. A rewritten file is
// assembled in memory, written whole under a temporary name, flushed to disk
// and renamed over the old file, which replaces it at once: an interruption
// leaves either file in place, never a half-written one. A temporary file
// left by an earlier failure is replaced.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ByteOrder.h"
#include "DBFDBase.h"
#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

TDBFRewriteFault gFault = nullptr;

// True when the test hook fails this step; errno then tells the cause.
bool Faulted(const char* step) {
  if (gFault && gFault(step)) {
    errno = EIO;
    return true;
  }
  return false;
}

[[noreturn]] void RaiseFileError(const char* what) {
  throw Exception(Format("%s, error \"%s\"", what, std::strerror(errno)));
}

// Makes the file's bytes durable before it is renamed into place.
void FlushFile(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && !Faulted("flush") && ::fsync(fd) == 0;
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  errno = saved;
  if (!ok) RaiseFileError("Cannot flush file");
}

void WriteWholeFile(const std::string& fileName, const std::string& bytes) {
  TFileStream out(fileName, fmCreate);
  if (Faulted("write")) RaiseFileError("Cannot write file");
  const int64_t put = WriteBytesAt(out, 0, bytes);
  if (put != int64_t(bytes.size())) {
    throw Exception(Format("Written %d bytes instead of %d", put, int(bytes.size())));
  }
}

// Replaces target by the finished file tmp.
void MoveOver(const std::string& tmp, const std::string& target) {
  if (Faulted("rename") || std::rename(tmp.c_str(), target.c_str()) != 0) {
    RaiseFileError("Cannot rename file");
  }
}

void DeleteIfExists(const std::string& fileName) {
  if (!FileExists(fileName)) return;
  if (!DeleteFile(fileName)) RaiseFileError("Cannot delete file");
}

}  // namespace

void SetDBFRewriteFault(TDBFRewriteFault hook) { gFault = hook; }

namespace {

// Opens the table for a rewrite: "Cannot open %s" when that fails.
void OpenForRewrite(TDBFDBase& table) {
  try {
    table.Open();
  } catch (const Exception&) {
    throw Exception(Format("Cannot open %s", table.FileName()));
  }
}

}  // namespace

void TDBFDBase::PackTable(bool packMemo, bool packDbf) {
  if (!packMemo && !packDbf) packMemo = packDbf = true;
  OpenForRewrite(*this);
  if (HasProductionIndex()) {
    Fail("its production index cannot be rebuilt yet, so the table cannot be packed");
  }
  const int64_t dataOffset = ReadLE16(ByteSpan(FHeader), kDataOffsetAt);
  std::string out = ReadFileBytes(0, dataOffset);
  if (int64_t(out.size()) != dataOffset) throw Exception(Format("error: read %d", int(out.size())));

  // The new memo file holds the value of every record kept, deleted ones
  // included, so that no reference points to another record's value.
  const bool rewriteMemo = packMemo && FMemo;
  const std::string memoName = rewriteMemo ? FMemo->FileName() : std::string();
  const std::string memoTmp = ChangeFileExt(FFileName, ".TMP");
  std::unique_ptr<TDBFMemoFile> newMemo;
  if (rewriteMemo) {
    newMemo = NewMemo(memoTmp, true);
    if (Faulted("write")) RaiseFileError("Cannot write file");
    newMemo->CreateMemo();
  }
  int32_t kept = 0;
  const int32_t count = GetRecordCount();
  for (int32_t r = 0; r < count; ++r) {
    SetRecno(r);
    ReadRecord();
    if (packDbf && GetRecordDeleted()) continue;
    for (int f = 0; rewriteMemo && f < FFieldCount; ++f) {
      if (!GetFieldTypeIsMemo(GetFieldType(f)) || GetFieldNull(f)) continue;
      Variant value;
      GetFieldValue(f, value);
      if (!value.IsArray()) continue;
      int64_t size = 0;
      const uint32_t block = newMemo->Write(
          VirtualBlob(std::string(static_cast<const char*>(value.Data()), value.ElementCount())),
          size);
      WriteMemoReference(f, block, size);
    }
    out += FCurrentRecordBuffer;
    ++kept;
  }
  out += '\x1A';
  WriteLE<int32_t>(ByteSpan(out), kNumRecsAt, kept);
  if (newMemo) {
    newMemo->Close();
    newMemo.reset();
    FlushFile(memoTmp);
  }
  Close();

  // The table file goes in first, then the memo file. Between the two
  // renames the new references point into the old memo file: two files
  // cannot be replaced in one step.
  const std::string tableTmp = ChangeFileExt(FFileName, ".TMP.DBF");
  WriteWholeFile(tableTmp, out);
  FlushFile(tableTmp);
  MoveOver(tableTmp, FFileName);
  if (rewriteMemo) {
    MoveOver(memoTmp, memoName);
    return;  // a memo rewrite leaves the table closed
  }
  OpenForRewrite(*this);
}

void TDBFDBase::ZapTable() {
  OpenForRewrite(*this);
  if (HasProductionIndex()) {
    Fail("its production index cannot be rebuilt yet, so the table cannot be emptied");
  }
  const int64_t dataOffset = ReadLE16(ByteSpan(FHeader), kDataOffsetAt);
  std::string out = ReadFileBytes(0, dataOffset);
  if (int64_t(out.size()) != dataOffset) throw Exception(Format("error: read %d", int(out.size())));
  WriteLE<int32_t>(ByteSpan(out), kNumRecsAt, 0);
  if (FDBFFormat != dfVisualFoxPro) out += '\x1A';
  Close();
  // The table is emptied first: a memo file left full holds only values no
  // record refers to.
  const std::string tableTmp = ChangeFileExt(FFileName, ".TMP.DBF");
  WriteWholeFile(tableTmp, out);
  FlushFile(tableTmp);
  MoveOver(tableTmp, FFileName);
  OpenForRewrite(*this);
  if (FMemo) FMemo->ZapMemo();
}

void TDBFDBase::DropMemoFile() {
  if (Active()) {
    SetMemoFlag(false);
    FHeader[kVersionAt] = char(Version() & 0x7F);
    WriteHeader();
  }
  FMemo.reset();
  DeleteIfExists(FindFileNoCase(ChangeFileExt(FFileName, GetMemoExt())));
}

void TDBFDBase::DropIndexFile() {
  if (Active()) {
    FHeader[kFlagsAt] = char(uint8_t(FHeader[kFlagsAt]) & ~kFlagProductionIndex);
    WriteHeader();
  }
  FIndexFile.reset();
  if (!GetIndexExt().empty()) {
    DeleteIfExists(FindFileNoCase(ChangeFileExt(FFileName, GetIndexExt())));
  }
}

void TDBFDBase::DropTable() {
  DropMemoFile();
  DropIndexFile();
  Close();
  DeleteIfExists(FindFileNoCase(ChangeFileExt(FFileName, ".DBF")));
}

}  // namespace vex
