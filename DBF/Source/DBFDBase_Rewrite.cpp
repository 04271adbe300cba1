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
// Open (FinishCommittedRewrite). A failure before it removes the temporary
// files before the error goes up, and the next Open removes any that an
// interruption left (a crash, a lost process): the old files stand alone.
// Two files (a table and its memo file) are thus replaced together, never one
// without the other. Every file step goes through the file operations
// (FileOps.h), where tests put a double that fails one of them.
#include <cerrno>
#include <cstring>

#include "ByteOrder.h"
#include "DBFDBase.h"
#include "DBFRewrite.h"
#include "Exceptions.h"
#include "FileOps.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

// The temporary names beside a table: ".TMP" + each memo and index extension
// of the formats, the packed memo file ".TMP" and the table ".TMP.DBF".
const char* const kTemporaryExts[] = {".TMP.DBF", ".TMP",     ".TMP.DBT", ".TMP.FPT",
                                      ".TMP.SMT", ".TMP.MDX", ".TMP.CDX"};
constexpr std::string_view kTemporaryTableExt = ".TMP.DBF";

// Closes a descriptor of the file operations on every path.
class TFd {
 public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) FileOps().Close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Closes now; false (errno set) when that fails.
  bool Close() {
    const int fd = FFd;
    FFd = -1;
    return FileOps().Close(fd) == 0;
  }

 private:
  int FFd;
};

// Makes a file's bytes (or a folder's entries) durable.
void FlushPath(const std::string& path) {
  TFd fd(FileOps().Open(path.c_str(), TFileOpenMode::Read));
  if (fd.Get() < 0 || FileOps().Sync(fd.Get()) != 0) RaiseFileError("Cannot flush file");
}

// Replaces target by the finished file tmp.
void MoveOver(const std::string& tmp, const std::string& target) {
  if (FileOps().Rename(tmp.c_str(), target.c_str()) != 0) RaiseFileError("Cannot rename file");
}

// Writes all of bytes at offset; false (errno set) when a write fails.
bool WriteAllAt(int fd, const char* bytes, size_t count, int64_t offset) {
  while (count > 0) {
    const int64_t put = FileOps().WriteAt(fd, bytes, count, offset);
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    bytes += put;
    count -= size_t(put);
    offset += put;
  }
  return true;
}

// Removes a file on a path that already fails: errors are not reported, and
// the error in flight keeps its errno.
void RemoveQuietly(const std::string& fileName) {
  const int saved = errno;
  FileOps().Remove(fileName.c_str());
  errno = saved;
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

void RaiseFileError(const char* what) {
  throw Exception(Format("%s, error \"%s\"", what, std::strerror(errno)));
}

void WriteWholeFile(const std::string& fileName, const std::string& bytes) {
  TFd fd(FileOps().Open(fileName.c_str(), TFileOpenMode::Create));
  if (fd.Get() < 0) RaiseFileError("Cannot create file");
  if (!WriteAllAt(fd.Get(), bytes.data(), bytes.size(), 0) || !fd.Close()) {
    RemoveQuietly(fileName);
    RaiseFileError("Cannot write file");
  }
}

void CopyWholeFile(const std::string& from, const std::string& to) {
  TFd in(FileOps().Open(from.c_str(), TFileOpenMode::Read));
  if (in.Get() < 0) RaiseFileError("Cannot open file");
  TFd out(FileOps().Open(to.c_str(), TFileOpenMode::Create));
  if (out.Get() < 0) RaiseFileError("Cannot create file");
  std::string chunk(size_t(1) << 20, '\0');
  for (int64_t at = 0;;) {
    const int64_t got = FileOps().ReadAt(in.Get(), chunk.data(), chunk.size(), at);
    if (got < 0) {
      RemoveQuietly(to);
      RaiseFileError("Cannot read file");
    }
    if (got == 0) break;
    if (!WriteAllAt(out.Get(), chunk.data(), size_t(got), at)) {
      RemoveQuietly(to);
      RaiseFileError("Cannot write file");
    }
    at += got;
  }
  if (!out.Close()) {
    RemoveQuietly(to);
    RaiseFileError("Cannot write file");
  }
}

void DeleteIfExists(const std::string& fileName) {
  if (!FileExists(fileName)) return;
  if (FileOps().Remove(fileName.c_str()) != 0 && errno != ENOENT) {
    RaiseFileError("Cannot delete file");
  }
}

void OpenForRewrite(TDBFDBase& table) {
  try {
    table.Open();
  } catch (const Exception&) {
    throw Exception(Format("Cannot open %s", table.FileName()));
  }
}

std::vector<std::string> RewriteTemporaryNames(const std::string& tableFile) {
  std::vector<std::string> names;
  for (const char* ext : kTemporaryExts) names.push_back(ChangeFileExt(tableFile, ext));
  return names;
}

bool IsRewriteTemporary(const std::string& name, const std::vector<std::string>& names) {
  if (name.size() <= kTemporaryTableExt.size() || !name.ends_with(kTemporaryTableExt)) {
    return false;
  }
  const std::string stem = name.substr(0, name.size() - kTemporaryTableExt.size());
  for (const std::string& other : names) {
    if (other != name && SameText(ExtractFileExt(other), ".dbf") &&
        ChangeFileExt(other, "") == stem) {
      return true;
    }
  }
  return false;
}

void AddTags(TDBFIndexFile& index, const TIndexFieldArray& fields) {
  for (const TIndexFieldValue& f : fields) {
    TDBFExpressionValue e;
    e.FieldNo = f.FieldNo;  // the key expression is the field's name
    index.AddIndex(f.FieldNo, f.IndexName, e);
  }
}

void FinishCommittedRewrite(const std::string& tableFile) {
  // While another opener holds the table, its rewrite may be under way: its
  // temporaries and its list are not this opener's to carry out or remove
  // (DBFSharingTest.OpenLeavesAnotherOpenersRewriteAlone).
  if (FileExists(tableFile)) {
    try {
      TFileStream probe(tableFile, fmOpenReadWrite | fmShareExclusive);
    } catch (const EFOpenError&) {
      return;
    }
  }
  const std::string listName = CommitListName(tableFile);
  if (FileExists(listName)) {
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
  // What is left under a temporary name belongs to no commit: a rewrite cut
  // short before its list stood (DBFRewrite.StaleTemporariesGoOnOpen).
  for (const std::string& name : RewriteTemporaryNames(tableFile)) DeleteIfExists(name);
}

TRewriteCommit::TRewriteCommit(const std::string& tableFile)
    : FTableFile(tableFile),
      FListName(CommitListName(tableFile)),
      FFolder(ExtractFilePath(tableFile)) {}

TRewriteCommit::~TRewriteCommit() {
  if (FListStands) return;
  // A failed rewrite: its temporaries go, whichever step failed.
  std::vector<std::string> names = RewriteTemporaryNames(FTableFile);
  for (const auto& move : FMoves) names.push_back(FFolder + move.first);
  for (const std::string& name : names) {
    if (FileExists(name)) RemoveQuietly(name);
  }
}

void TRewriteCommit::Move(const std::string& tmp, const std::string& target) {
  FMoves.emplace_back(ExtractFileName(tmp), ExtractFileName(target));
}

void TRewriteCommit::Remove(const std::string& file) { FRemovals.push_back(ExtractFileName(file)); }

void TRewriteCommit::Commit() {
  for (const auto& move : FMoves) FlushPath(FFolder + move.first);
  std::string text;
  for (const auto& [tmp, target] : FMoves) text += "move\t" + tmp + "\t" + target + "\n";
  for (const std::string& name : FRemovals) text += "remove\t" + name + "\n";
  text += "end\n";
  try {
    WriteWholeFile(FListName, text);
    FlushPath(FListName);
    FlushPath(FFolder.empty() ? "." : FFolder);
  } catch (...) {
    RemoveQuietly(FListName);
    throw;
  }
  // From here the rewrite stands: what an interruption leaves undone, the
  // next Open finishes.
  FListStands = true;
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
  TRewriteCommit commit(FFileName);
  std::unique_ptr<TDBFIndexFile> copy = OpenIndexCopy();
  {
    TIndexSwap swap(FIndexFile, copy);
    RebuildIndexKeys();
    FIndexFile->Close();
  }
  const std::string tmp = copy->FileName(), target = FIndexFile->FileName();
  copy.reset();
  FIndexFile.reset();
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
  TRewriteCommit commit(FFileName);
  std::unique_ptr<TDBFMemoFile> newMemo;
  if (rewriteMemo) {
    newMemo = NewMemo(memoTmp, true);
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
  TRewriteCommit commit(FFileName);
  WriteWholeFile(tableTmp, out);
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
  TRewriteCommit commit(FFileName);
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
  TRewriteCommit commit(FFileName);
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
  DeleteIfExists(SiblingName(".TMP.COMMIT"));
  for (const std::string& name : RewriteTemporaryNames(FFileName)) DeleteIfExists(name);
  DropMemoFile();
  DropIndexFile();
  Close();
  DeleteIfExists(FindFileNoCase(SiblingName(".DBF")));
}

}  // namespace vex
