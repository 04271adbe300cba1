// DBFDBase: the whole-file rewrites PACK, ZAP, REINDEX and DROP, the index
// statements, and the commit that moves a rewrite's new files into place.
//
// A rewrite writes each new file whole under a temporary name (the table as
// ".TMP.DBF", a packed memo file as ".TMP", other memo and index files as
// ".TMP" + their extension) and flushes it. Then it commits: the commit list
// ".TMP.COMMIT" names each move (temporary file -> file) and each file to
// remove, and ends with the line "end"; once it is flushed, the moves and
// removals are carried out and the list is deleted. Every step can be
// repeated, so an interruption after the list stands is finished by the next
// Open (FinishCommittedRewrite), and one before it leaves the old files and
// temporary ones, which the next run replaces. Two files (a table and its
// memo file) are thus replaced together, never one without the other.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ByteOrder.h"
#include "DBFDBase.h"
#include "DBFRewrite.h"
#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

TDBFRewriteFault gFault = nullptr;

// Makes a file's bytes (or a folder's entries) durable.
void FlushPath(const std::string& path, bool hooked) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && !(hooked && RewriteFaulted("flush")) && ::fsync(fd) == 0;
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  errno = saved;
  if (!ok) RaiseFileError("Cannot flush file");
}

// Replaces target by the finished file tmp.
void MoveOver(const std::string& tmp, const std::string& target) {
  if (RewriteFaulted("rename") || std::rename(tmp.c_str(), target.c_str()) != 0) {
    RaiseFileError("Cannot rename file");
  }
}

std::string CommitListName(const std::string& tableFile) {
  return ChangeFileExt(tableFile, ".TMP.COMMIT");
}

// Carries out a commit list given by bare file names of the folder; every
// step can be taken again after an interruption.
void CarryOut(const std::string& folder,
              const std::vector<std::pair<std::string, std::string>>& moves,
              const std::vector<std::string>& removals) {
  for (const auto& [tmp, target] : moves) {
    if (FileExists(folder + tmp)) MoveOver(folder + tmp, folder + target);
  }
  for (const std::string& name : removals) DeleteIfExists(folder + name);
}

}  // namespace

bool RewriteFaulted(const char* step) {
  if (gFault && gFault(step)) {
    errno = EIO;
    return true;
  }
  return false;
}

void RaiseFileError(const char* what) {
  throw Exception(Format("%s, error \"%s\"", what, std::strerror(errno)));
}

void WriteWholeFile(const std::string& fileName, const std::string& bytes) {
  TFileStream out(fileName, fmCreate);
  if (RewriteFaulted("write")) RaiseFileError("Cannot write file");
  const int64_t put = WriteBytesAt(out, 0, bytes);
  if (put != int64_t(bytes.size())) {
    throw Exception(Format("Written %d bytes instead of %d", put, int(bytes.size())));
  }
}

void CopyWholeFile(const std::string& from, const std::string& to) {
  TFileStream in(from, fmOpenRead | fmShareDenyNone);
  TFileStream out(to, fmCreate);
  if (RewriteFaulted("write")) RaiseFileError("Cannot write file");
  std::string chunk(size_t(1) << 20, '\0');
  for (int64_t at = 0;;) {
    const int32_t got = in.Read(chunk.data(), int32_t(chunk.size()));
    if (got <= 0) break;
    if (WriteBytesAt(out, at, chunk.substr(0, size_t(got))) != got) {
      throw Exception(Format("Cannot write file %s", to));
    }
    at += got;
  }
}

void DeleteIfExists(const std::string& fileName) {
  if (!FileExists(fileName)) return;
  if (!DeleteFile(fileName)) RaiseFileError("Cannot delete file");
}

void OpenForRewrite(TDBFDBase& table) {
  try {
    table.Open();
  } catch (const Exception&) {
    throw Exception(Format("Cannot open %s", table.FileName()));
  }
}

void SetDBFRewriteFault(TDBFRewriteFault hook) { gFault = hook; }

void AddTags(TDBFIndexFile& index, const TIndexFieldArray& fields) {
  for (const TIndexFieldValue& f : fields) {
    TDBFExpressionValue e;
    e.FieldNo = f.FieldNo;  // the key expression is the field's name
    index.AddIndex(f.FieldNo, f.IndexName, e);
  }
}

void FinishCommittedRewrite(const std::string& tableFile) {
  const std::string listName = CommitListName(tableFile);
  if (!FileExists(listName)) return;
  std::string text;
  {
    TFileStream in(listName, fmOpenRead | fmShareDenyNone);
    text.resize(size_t(std::min<int64_t>(in.Size(), 1 << 16)));
    text.resize(size_t(std::max(in.Read(text.data(), int32_t(text.size())), 0)));
  }
  // Only a whole list commits; a cut one belongs to a rewrite that never did.
  std::vector<std::pair<std::string, std::string>> moves;
  std::vector<std::string> removals;
  bool whole = false;
  for (size_t at = 0; at < text.size() && !whole;) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    const size_t first = line.find('\t'), second = line.find('\t', first + 1);
    if (line == "end") {
      whole = true;
    } else if (line.compare(0, first, "move") == 0 && second != std::string::npos) {
      moves.emplace_back(line.substr(first + 1, second - first - 1), line.substr(second + 1));
    } else if (line.compare(0, first, "remove") == 0 && first != std::string::npos) {
      removals.push_back(line.substr(first + 1));
    }
  }
  // Names stay inside the folder.
  auto inFolder = [](const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos;
  };
  for (const auto& [tmp, target] : moves) whole = whole && inFolder(tmp) && inFolder(target);
  for (const std::string& name : removals) whole = whole && inFolder(name);
  if (whole) CarryOut(ExtractFilePath(listName), moves, removals);
  DeleteIfExists(listName);
}

TRewriteCommit::TRewriteCommit(const std::string& tableFile)
    : FListName(CommitListName(tableFile)), FFolder(ExtractFilePath(tableFile)) {}

void TRewriteCommit::Move(const std::string& tmp, const std::string& target) {
  FMoves.emplace_back(ExtractFileName(tmp), ExtractFileName(target));
}

void TRewriteCommit::Remove(const std::string& file) { FRemovals.push_back(ExtractFileName(file)); }

void TRewriteCommit::Commit() {
  for (const auto& move : FMoves) FlushPath(FFolder + move.first, true);
  std::string text;
  for (const auto& [tmp, target] : FMoves) text += "move\t" + tmp + "\t" + target + "\n";
  for (const std::string& name : FRemovals) text += "remove\t" + name + "\n";
  text += "end\n";
  try {
    WriteWholeFile(FListName, text);
    FlushPath(FListName, true);
    FlushPath(FFolder.empty() ? "." : FFolder, false);
  } catch (...) {
    std::remove(FListName.c_str());
    throw;
  }
  // From here the rewrite stands: what an interruption leaves undone, the
  // next Open finishes.
  CarryOut(FFolder, FMoves, FRemovals);
  DeleteIfExists(FListName);
}

std::string TDBFDBase::SiblingName(const std::string& ext) const {
  return ChangeFileExt(FFileName, ext);
}

std::unique_ptr<TDBFIndexFile> TDBFDBase::OpenIndexCopy() {
  if (!FIndexFile) return nullptr;
  const std::string tmp = SiblingName(".TMP" + GetIndexExt());
  CopyWholeFile(FIndexFile->FileName(), tmp);
  return GetIndexClass()(this, tmp, false, {});
}

std::unique_ptr<TDBFIndexFile> TDBFDBase::NewIndexFile(const std::string& fileName,
                                                       const TIndexFieldArray& fields) {
  if (RewriteFaulted("write")) RaiseFileError("Cannot write file");
  GetIndexClass()(this, fileName, true, fields).reset();
  return GetIndexClass()(this, fileName, false, {});
}

void TDBFDBase::AttachNewIndexFile(const std::string& fileName, const TIndexFieldArray& fields) {
  FIndexFile = NewIndexFile(fileName, fields);
  FIndexFileType = GetIndexExt() == ".MDX" ? itMDX : itCDX;
  FHeader[kFlagsAt] = char(uint8_t(FHeader[kFlagsAt]) | kFlagProductionIndex);
  WriteHeader();
}

void TDBFDBase::RebuildIndexKeys() {
  FIndexFile->ZapIndex();
  const int32_t count = GetRecordCount();
  for (int32_t r = 0; r < count; ++r) {
    SetRecno(r);
    ReadRecord();
    if (GetRecordDeleted()) continue;
    const std::vector<std::string> keys = RecordKeys();
    for (size_t i = 0; i < keys.size(); ++i) FIndexFile->Add(int(i), r + 1, keys[i]);
  }
}

void TDBFDBase::ReindexTable() {
  OpenForRewrite(*this);
  CheckIndexKept();
  if (!FIndexFile || (FIndexFileType != itMDX && FIndexFileType != itCDX)) return;
  // The tags are rebuilt in a copy that replaces the index file whole.
  std::unique_ptr<TDBFIndexFile> copy = OpenIndexCopy();
  {
    TIndexSwap swap(FIndexFile, copy);
    RebuildIndexKeys();
    FIndexFile->Close();
  }
  const std::string tmp = copy->FileName(), target = FIndexFile->FileName();
  copy.reset();
  FIndexFile.reset();
  TRewriteCommit commit(FFileName);
  commit.Move(tmp, target);
  commit.Commit();
  OpenProductionIndex();
}

void TDBFDBase::PackTable(bool packMemo, bool packDbf) {
  if (!packMemo && !packDbf) packMemo = packDbf = true;
  OpenForRewrite(*this);
  CheckIndexKept();
  const int64_t dataOffset = ReadLE16(ByteSpan(FHeader), kDataOffsetAt);
  std::string out = ReadFileBytes(0, dataOffset);
  if (int64_t(out.size()) != dataOffset) throw Exception(Format("error: read %d", int(out.size())));

  // The new memo file holds the value of every record kept, deleted ones
  // included, so that no reference points to another record's value.
  const bool rewriteMemo = packMemo && FMemo;
  const std::string memoName = rewriteMemo ? FMemo->FileName() : std::string();
  const std::string memoTmp = SiblingName(".TMP");
  std::unique_ptr<TDBFMemoFile> newMemo;
  if (rewriteMemo) {
    newMemo = NewMemo(memoTmp, true);
    if (RewriteFaulted("write")) RaiseFileError("Cannot write file");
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
  }
  const std::string tableTmp = SiblingName(".TMP.DBF");
  WriteWholeFile(tableTmp, out);
  TRewriteCommit commit(FFileName);
  commit.Move(tableTmp, FFileName);
  if (rewriteMemo) commit.Move(memoTmp, memoName);
  // Records keep their numbers unless deleted ones go: only then is the
  // index rebuilt, in a copy beside it.
  if (FIndexFile && packDbf) {
    std::unique_ptr<TDBFIndexFile> index = OpenIndexCopy();
    // The records of the new file, read from memory, number from 0 again.
    const int64_t recLen = int64_t(FCurrentRecordBuffer.size());
    {
      TIndexSwap swap(FIndexFile, index);
      FIndexFile->ZapIndex();
      for (int32_t r = 0; r < kept; ++r) {
        FCurrentRecordBuffer = out.substr(size_t(dataOffset + r * recLen), size_t(recLen));
        if (GetRecordDeleted()) continue;
        const std::vector<std::string> keys = RecordKeys();
        for (size_t i = 0; i < keys.size(); ++i) FIndexFile->Add(int(i), r + 1, keys[i]);
      }
      FIndexFile->Close();
    }
    commit.Move(index->FileName(), FIndexFile->FileName());
  }
  Close();
  commit.Commit();
  if (rewriteMemo) return;  // a memo rewrite leaves the table closed
  OpenForRewrite(*this);
}

void TDBFDBase::ZapTable() {
  OpenForRewrite(*this);
  if (HasProductionIndex() && !FIndexFile) CheckIndexKept();
  const int64_t dataOffset = ReadLE16(ByteSpan(FHeader), kDataOffsetAt);
  std::string out = ReadFileBytes(0, dataOffset);
  if (int64_t(out.size()) != dataOffset) throw Exception(Format("error: read %d", int(out.size())));
  WriteLE<int32_t>(ByteSpan(out), kNumRecsAt, 0);
  if (FDBFFormat != dfVisualFoxPro) out += '\x1A';
  const std::string tableTmp = SiblingName(".TMP.DBF");
  WriteWholeFile(tableTmp, out);
  TRewriteCommit commit(FFileName);
  commit.Move(tableTmp, FFileName);
  // The memo and index files are emptied in copies that move in with the table.
  if (FMemo) {
    const std::string memoTmp = SiblingName(".TMP" + GetMemoExt());
    CopyWholeFile(FMemo->FileName(), memoTmp);
    std::unique_ptr<TDBFMemoFile> memo = NewMemo(memoTmp, false);
    memo->Open();
    memo->ZapMemo();
    memo->Close();
    commit.Move(memoTmp, FMemo->FileName());
  }
  if (std::unique_ptr<TDBFIndexFile> index = OpenIndexCopy()) {
    index->ZapIndex();
    index->Close();
    commit.Move(index->FileName(), FIndexFile->FileName());
  }
  Close();
  commit.Commit();
  OpenForRewrite(*this);
}

void TDBFDBase::AlterTableCreateIndex(const TTableMembers& members) {
  OpenForRewrite(*this);
  CheckIndexKept();
  VEX_ASSERT(members.Columns.size() == 1);
  const int fieldNo = GetFieldNo(Utf8ToAnsi(members.Columns[0].Name));
  if (fieldNo < 0) throw Exception(Format("Field %s not found", members.Columns[0].Name));
  TIndexFieldArray fields;
  for (const TConstraintInfo& constraint : members.Constraints) {
    for (const TIndexColumnInfo& col : constraint.ColumnInfo) {
      if (col.ColumnIndex != 0) continue;  // the one column: the key field
      SetIndexFlag(Descriptor(fieldNo), constraint);
      fields.push_back({fieldNo, constraint.Name});
    }
  }
  if (!GetIndexClass()) throw Exception("CREAETE INDEX is not supported");
  CheckIndexFieldsBuildable(fields);
  // The tags are added and filled in a temporary index file that then
  // replaces the old one (or becomes the table's first).
  const std::string target = FIndexFile ? FIndexFile->FileName() : SiblingName(GetIndexExt());
  std::unique_ptr<TDBFIndexFile> index;
  if (FIndexFile) {
    index = OpenIndexCopy();
    AddTags(*index, fields);
  } else {
    index = NewIndexFile(SiblingName(".TMP" + GetIndexExt()), fields);
  }
  const TIndexFileType type = FIndexFileType;
  FIndexFileType = GetIndexExt() == ".MDX" ? itMDX : itCDX;
  {
    TIndexSwap swap(FIndexFile, index);
    try {
      RebuildIndexKeys();
    } catch (...) {
      FIndexFileType = type;
      throw;
    }
    FIndexFile->Close();
  }
  const std::string tmp = index->FileName();
  index.reset();
  FIndexFile.reset();
  TRewriteCommit commit(FFileName);
  commit.Move(tmp, target);
  commit.Commit();
  // The header names the index once the file stands.
  FHeader[kFlagsAt] = char(uint8_t(FHeader[kFlagsAt]) | kFlagProductionIndex);
  WriteHeader();
  WriteFieldDescriptor(fieldNo);
  OpenProductionIndex();
}

void TDBFDBase::AlterTableDropIndex(const TTableMembers& members) {
  OpenForRewrite(*this);
  if (!FIndexFile) return;
  std::unique_ptr<TDBFIndexFile> index = OpenIndexCopy();
  for (const TConstraintInfo& constraint : members.Constraints) index->DeleteIndex(constraint.Name);
  index->Close();
  index->Open();
  const bool empty = index->GetIndexCount() == 0;
  const std::string tmp = index->FileName(), target = FIndexFile->FileName();
  index.reset();
  if (empty) {
    DeleteIfExists(tmp);
    DropIndexFile();
    return;
  }
  FIndexFile.reset();
  TRewriteCommit commit(FFileName);
  commit.Move(tmp, target);
  commit.Commit();
  OpenProductionIndex();
}

void TDBFDBase::DropMemoFile() {
  if (Active()) {
    SetMemoFlag(false);
    FHeader[kVersionAt] = char(Version() & 0x7F);
    WriteHeader();
  }
  FMemo.reset();
  DeleteIfExists(FindFileNoCase(SiblingName(GetMemoExt())));
}

void TDBFDBase::DropIndexFile() {
  if (Active()) {
    FHeader[kFlagsAt] = char(uint8_t(FHeader[kFlagsAt]) & ~kFlagProductionIndex);
    WriteHeader();
  }
  FIndexFile.reset();
  if (!GetIndexExt().empty()) DeleteIfExists(FindFileNoCase(SiblingName(GetIndexExt())));
}

void TDBFDBase::DropTable() {
  // A rewrite cut short is not finished for a table that goes.
  for (const char* ext : {".TMP.COMMIT", ".TMP", ".TMP.DBF"}) DeleteIfExists(SiblingName(ext));
  DeleteIfExists(SiblingName(".TMP" + GetMemoExt()));
  if (!GetIndexExt().empty()) DeleteIfExists(SiblingName(".TMP" + GetIndexExt()));
  DropMemoFile();
  DropIndexFile();
  Close();
  DeleteIfExists(FindFileNoCase(SiblingName(".DBF")));
}

}  // namespace vex
