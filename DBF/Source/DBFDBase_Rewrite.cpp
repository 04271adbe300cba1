// DBFDBase: the whole-file rewrites PACK, ZAP, REINDEX and DROP, the index
// statements, and the commit that moves a rewrite's new files into place.
//
// A rewrite writes each new file whole under a temporary name (the table as
// ".TMP.DBF", a packed memo file as ".TMP", other memo and index files as
// ".TMP" + their extension) and flushes it. Then it commits: the commit list
// ".TMP.COMMIT" names each move (temporary file -> file) and each file to
// remove, each with the identity of the file it means, and ends with the line
// "end"; once it is flushed, the moves and removals are carried out and the
// list is deleted. Every step can be repeated, and one taken already is
// skipped, so an interruption after the list stands is finished by the next
// Open (FinishCommittedRewrite). A failure before it removes the temporary
// files before the error goes up, and the next Open that finds the table
// alone removes any that an interruption left (a crash, a lost process): the
// old files stand alone. Two files (a table and its memo file) are thus
// replaced together, never one without the other. Every file step goes
// through the file operations (FileOps.h), where tests put a double that
// fails one of them.
//
// Sharing: a rewrite runs on a table held as its object holds it. Held
// exclusively (the Direct road's table statements), no other opener reads or
// writes the table from the rewrite's first read to its end: the new table
// file is opened with the same lock before it moves into place and the
// object opens again on that stream (CommitRewrite), so no other opener
// comes in between, not even on the new file that the old file's lock does
// not cover.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>

#include "ByteOrder.h"
#include "DBFDBase.h"
#include "DBFJournal.h"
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
// The memo and index extensions of the formats, beside a CREATE TABLE's new
// table file.
const char* const kNewFileExts[] = {".DBT", ".FPT", ".SMT", ".MDX", ".CDX"};
constexpr std::string_view kTemporaryTableExt = ".TMP.DBF";

// Makes a file's bytes (or a folder's entries) durable.
void FlushPath(const std::string& path) {
  TFd fd(FileOps().Open(path.c_str(), TFileOpenMode::Read));
  if (fd.Get() < 0 || FileOps().Sync(fd.Get()) != 0) RaiseFileError("Cannot flush file");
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

// One step of a commit list: a move of From over To, or the removal of From,
// of the file whose identity the list names (none known: any file of that
// name, as lists written before identities were named).
struct TCommitStep {
  bool Move = true;
  std::string From, To;
  TFileIdentity Identity;
  bool IdentityKnown = false;
};

std::string IdentityText(const TFileIdentity& identity) {
  return std::to_string(identity.Device) + ":" + std::to_string(identity.Inode);
}

bool ParseIdentity(const std::string& text, TFileIdentity& identity) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != colon && (text[i] < '0' || text[i] > '9')) return false;
  }
  try {
    identity.Device = std::stoull(text.substr(0, colon));
    identity.Inode = std::stoull(text.substr(colon + 1));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Whether the file of a name is the one a step means.
bool IsMeantFile(const std::string& path, const TCommitStep& step) {
  TFileIdentity found;
  if (!IdentityOfPath(path, found)) return false;
  return !step.IdentityKnown || found == step.Identity;
}

// Carries out a commit list given by bare file names of the folder. A step
// whose file is gone or is another file was taken already (by the rewriter
// or by another opener finishing the same list): it is skipped, and so is a
// move or removal that another one takes between the check and the call.
void CarryOut(const std::string& folder, const std::vector<TCommitStep>& steps) {
  for (const TCommitStep& step : steps) {
    if (!step.Move || !IsMeantFile(folder + step.From, step)) continue;
    if (FileOps().Rename((folder + step.From).c_str(), (folder + step.To).c_str()) != 0 &&
        errno != ENOENT) {
      RaiseFileError("Cannot rename file");
    }
  }
  for (const TCommitStep& step : steps) {
    if (step.Move || !IsMeantFile(folder + step.From, step)) continue;
    if (FileOps().Remove((folder + step.From).c_str()) != 0 && errno != ENOENT) {
      RaiseFileError("Cannot delete file");
    }
  }
}

// The steps of a commit list's text; false for a list that is not whole (cut
// short: its rewrite never committed) or names a file outside the folder.
bool ParseCommitList(const std::string& text, std::vector<TCommitStep>& steps) {
  auto inFolder = [](const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos;
  };
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return false;
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line == "end") return true;
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      parts.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    TCommitStep step;
    step.Move = parts[0] == "move";
    const size_t names = step.Move ? 2 : 1;
    if ((parts[0] != "move" && parts[0] != "remove") || parts.size() < names + 1 ||
        parts.size() > names + 2) {
      continue;  // a line of no known kind
    }
    step.From = parts[1];
    if (step.Move) step.To = parts[2];
    if (!inFolder(step.From) || (step.Move && !inFolder(step.To))) return false;
    if (parts.size() == names + 2) {
      if (!ParseIdentity(parts[names + 1], step.Identity)) return false;
      step.IdentityKnown = true;
    }
    steps.push_back(std::move(step));
  }
  return false;
}

// Deletes the list read before, unless another list has taken its name since.
void DeleteCommitList(const std::string& listName, const TFileIdentity& read) {
  TFileIdentity now;
  if (!IdentityOfPath(listName, now) || now != read) return;
  if (FileOps().Remove(listName.c_str()) != 0 && errno != ENOENT) {
    RaiseFileError("Cannot delete file");
  }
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
  // Every rewrite changes the table: one that may only be read refuses it
  // before anything is written.
  table.RefuseChangeIfReadOnly();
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

std::string NewFileMark() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return Format("%x-%x-%x", unsigned(::getpid()), unsigned(++counter), unsigned(now & 0xFFFFFF));
}

std::string NewFileName(const std::string& target, const std::string& mark) {
  return target + "~" + mark;
}

namespace {

// True for a mark NewFileMark makes.
bool IsNewFileMark(std::string_view mark) {
  return !mark.empty() &&
         mark.find_first_not_of("0123456789abcdefABCDEF-") == std::string_view::npos;
}

}  // namespace

void RemoveStaleNewFiles(const std::string& tableFile) {
  const std::string folder = ExtractFilePath(tableFile);
  const std::string stem = ChangeFileExt(ExtractFileName(tableFile), "");
  // The new files of the table by mark; the table file's name apart.
  struct TMarkFiles {
    std::string Table;
    std::vector<std::string> Others;
  };
  std::map<std::string, TMarkFiles> marks;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const size_t tilde = name.rfind('~');
    if (tilde == std::string::npos || !IsNewFileMark(std::string_view(name).substr(tilde + 1)))
      continue;
    const std::string target = name.substr(0, tilde);
    if (!SameText(ChangeFileExt(target, ""), stem)) continue;
    const std::string ext = ExtractFileExt(target);
    TMarkFiles& files = marks[name.substr(tilde + 1)];
    if (SameText(ext, ".DBF")) {
      files.Table = folder + name;
    } else if (std::any_of(std::begin(kNewFileExts), std::end(kNewFileExts),
                           [&](const char* known) { return SameText(ext, known); })) {
      files.Others.push_back(folder + name);
    }
  }
  ::closedir(dir);
  for (const auto& [mark, files] : marks) {
    // A statement writing its files holds its new table file: they stay.
    std::unique_ptr<TFileStream> hold;
    if (!files.Table.empty()) {
      try {
        hold = std::make_unique<TFileStream>(files.Table, fmOpenReadWrite | fmShareExclusive);
      } catch (const std::exception&) {
        continue;
      }
    }
    for (const std::string& name : files.Others) RemoveQuietly(name);
    if (hold) RemoveQuietly(files.Table);
  }
}

void FinishCommittedRewrite(const std::string& tableFile, bool alone) {
  const std::string listName = CommitListName(tableFile);
  TFileIdentity listIdentity;
  if (FileExists(listName)) {
    std::string text;
    {
      TFileStream in(listName, fmOpenRead | fmShareDenyNone);
      if (!IdentityOfDescriptor(in.Handle(), listIdentity)) RaiseFileError("Cannot read file");
      text.resize(size_t(std::min<int64_t>(in.Size(), 1 << 16)));
      text.resize(size_t(std::max(in.Read(text.data(), int32_t(text.size())), 0)));
    }
    // Only a whole list commits. A cut one belongs to a rewrite that never
    // did, or to one still writing it while it holds the table: that list
    // goes only when nobody else holds the table.
    std::vector<TCommitStep> steps;
    if (ParseCommitList(text, steps)) {
      CarryOut(ExtractFilePath(listName), steps);
      DeleteCommitList(listName, listIdentity);
    } else if (alone) {
      DeleteCommitList(listName, listIdentity);
    }
  }
  // What is left under a temporary name belongs to no commit: a rewrite cut
  // short before its list stood (DBFRewrite.StaleTemporariesGoOnOpen). While
  // another opener holds the table, they may be its rewrite's files.
  if (!alone) return;
  for (const std::string& name : RewriteTemporaryNames(tableFile)) DeleteIfExists(name);
  RemoveStaleNewFiles(tableFile);
}

std::unique_ptr<TFileStream> HoldTableFile(const std::string& path, uint16_t mode,
                                           const std::function<void(TFileStream&)>& onLocked,
                                           std::unique_ptr<TFileStream> held) {
  auto isTheTable = [&](TFileStream& stream) {
    TFileIdentity opened, named;
    if (!IdentityOfDescriptor(stream.Handle(), opened)) RaiseFileError("Cannot open file");
    return IdentityOfPath(path, named) && opened == named;
  };
  // A hold for writing on a file that may only be read is refused saying
  // so (DBFReadOnlyTables.TableStatementsAreRefused).
  auto open = [&] {
    try {
      return std::make_unique<TFileStream>(path, mode);
    } catch (const EFileInUse&) {
      throw;
    } catch (const EFOpenError&) {
      if ((mode & 0x3) == fmOpenRead) throw;
      const std::string why = WriteRefusal(path);
      if (why.empty()) throw;
      throw EFOpenError(ReadOnlyTableMessage(path, why));
    }
  };
  std::unique_ptr<TFileStream> stream = std::move(held);
  for (int attempt = 0;; ++attempt) {
    if (!stream) stream = open();
    if (isTheTable(*stream)) {
      if (!onLocked) return stream;
      onLocked(*stream);
      if (isTheTable(*stream)) return stream;
    }
    // Another opener's rewrite moved a new file into place meanwhile.
    if (attempt == 3) {
      throw Exception(
          Format("%s: the file was replaced by another connection or process while it opened",
                 ExtractFileName(path)));
    }
    stream.reset();
  }
}

void TDBFDBase::OpenTableStream() {
  FReadOnlyReason.clear();
  try {
    // What the table's only opener finds beside it is what interrupted
    // statements left: asked only of the file that is the table.
    FStream = HoldTableFile(
        FFileName, StreamMode(),
        [&](TFileStream& stream) {
          FinishCommittedRewrite(FFileName, stream.Locks().SoleOpener());
        },
        std::move(FHeldStream));
    return;
  } catch (const EFileInUse&) {
    throw;
  } catch (const EFOpenError&) {
    // A file that may be read but not written (a folder or medium the user
    // may only read) opens for reading; any other failure stands.
    FReadOnlyReason = WriteRefusal(FFileName);
    if (FReadOnlyReason.empty()) throw;
  }
  // Opened for reading as a shared opener, whatever the connect mode (an
  // exclusive hold needs write access). A commit list a rewrite left can
  // only be carried out by a writer: without it the files may be halfway
  // between the old table and the new one.
  if (const std::string list = CommitListName(FFileName); FileExists(list)) {
    throw Exception(Format(
        "Table file \"%s\" cannot be read: the commit list \"%s\" of a table statement cut "
        "short lies beside it, and it cannot be carried out because the table may only be read "
        "(%s); a connection that may write the table carries it out",
        FFileName, list, FReadOnlyReason));
  }
  FStream = HoldTableFile(FFileName, fmOpenRead | fmShareDenyNone);
}

bool TDBFDBase::FilesReplaced() {
  if (!FStream) return false;
  const uint64_t held = FStream->Locks().HeldTake();
  if (held != 0 && held == FReplacedAskedUnder) return false;
  FReplacedAskedUnder = held;
  // A file renamed over or removed keeps no name: its link count is 0.
  struct stat status {};
  return ::fstat(FStream->Handle(), &status) == 0 && status.st_nlink == 0;
}

TDBFFileIdentity TDBFDBase::FileIdentity() const {
  TDBFFileIdentity identity;
  struct statx status {};
  if (!FStream ||
      ::statx(FStream->Handle(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &status) != 0)
    return identity;
  identity.Device = (uint64_t{status.stx_dev_major} << 32) | status.stx_dev_minor;
  identity.Inode = status.stx_ino;
  if (status.stx_mask & STATX_BTIME)
    identity.BornNs = int64_t{status.stx_btime.tv_sec} * 1000000000 + status.stx_btime.tv_nsec;
  return identity;
}

TRewriteCommit::TRewriteCommit(const std::string& tableFile, bool ownFilesOnly)
    : FTableFile(tableFile),
      FListName(CommitListName(tableFile)),
      FFolder(ExtractFilePath(tableFile)),
      FOwnFilesOnly(ownFilesOnly) {}

TRewriteCommit::~TRewriteCommit() {
  if (FListStands) return;
  // A failed rewrite: its temporaries go, whichever step failed.
  std::vector<std::string> names;
  if (!FOwnFilesOnly) names = RewriteTemporaryNames(FTableFile);
  for (const auto& move : FMoves) names.push_back(FFolder + move.first);
  for (const std::string& name : names) {
    if (FileExists(name)) RemoveQuietly(name);
  }
}

void TRewriteCommit::Move(const std::string& tmp, const std::string& target) {
  FMoves.emplace_back(ExtractFileName(tmp), ExtractFileName(target));
}

void TRewriteCommit::Placed(const std::string& tmp) {
  const std::string name = ExtractFileName(tmp);
  std::erase_if(FMoves, [&](const auto& move) { return move.first == name; });
}

void TRewriteCommit::Remove(const std::string& file) { FRemovals.push_back(ExtractFileName(file)); }

void TRewriteCommit::Commit() {
  for (const auto& move : FMoves) FlushPath(FFolder + move.first);
  // Each step names the file it means: the new file to move, the old one to remove.
  std::vector<TCommitStep> steps;
  std::string text;
  auto identity = [&](const std::string& name, TCommitStep& step) {
    step.IdentityKnown = IdentityOfPath(FFolder + name, step.Identity);
    return step.IdentityKnown ? "\t" + IdentityText(step.Identity) : std::string();
  };
  for (const auto& [tmp, target] : FMoves) {
    TCommitStep step{true, tmp, target, {}, false};
    text += "move\t" + tmp + "\t" + target + identity(tmp, step) + "\n";
    steps.push_back(step);
  }
  for (const std::string& name : FRemovals) {
    TCommitStep step{false, name, {}, {}, false};
    const std::string named = identity(name, step);
    if (named.empty()) continue;  // a file that is gone needs no step
    text += "remove\t" + name + named + "\n";
    steps.push_back(step);
  }
  text += "end\n";
  TFileIdentity listIdentity;
  try {
    WriteWholeFile(FListName, text);
    FlushPath(FListName);
    FlushPath(FFolder.empty() ? "." : FFolder);
    if (!IdentityOfPath(FListName, listIdentity)) RaiseFileError("Cannot read file");
  } catch (...) {
    RemoveQuietly(FListName);
    throw;
  }
  // From here the rewrite stands: what an interruption leaves undone, the
  // next Open finishes.
  FListStands = true;
  CarryOut(FFolder, steps);
  DeleteCommitList(FListName, listIdentity);
}

void TDBFDBase::CommitRewrite(TRewriteCommit& commit, const std::string& tableTmp) {
  std::unique_ptr<TFileStream> next;
  if (!tableTmp.empty()) next = std::make_unique<TFileStream>(tableTmp, StreamMode());
  commit.Commit();
  Close();
  FHeldStream = std::move(next);
}

void TDBFDBase::WriteNewTableFiles(const std::string& area, bool hasMemo,
                                   const TIndexFieldArray& indexFields) {
  const std::string memoName = ChangeFileExt(FFileName, GetMemoExt());
  const std::string indexName =
      GetIndexExt().empty() ? "" : ChangeFileExt(FFileName, GetIndexExt());
  const bool hasIndex = HasProductionIndex();
  // A table of that name (in any case) is held first, as every whole-table
  // statement holds its table: while another opener holds it the statement
  // is refused and changes nothing.
  const uint16_t holdMode = fmOpenReadWrite | fmShareExclusive;
  std::unique_ptr<TFileStream> oldHold;
  if (const std::string old = FindFileNoCase(FFileName); FileExists(old)) {
    oldHold = HoldTableFile(old, holdMode);
  }
  // The new files are written under names of their own (two statements at
  // once never write one file), the table file first: it is held from its
  // creation, so that no opener takes the files for a crash's leftovers, and
  // no opener comes in once it stands.
  TRewriteCommit commit(FFileName, true);
  const std::string mark = NewFileMark();
  auto reserve = [&](const std::string& target) {
    const std::string name = NewFileName(target, mark);
    const int fd = FileOps().Open(name.c_str(), TFileOpenMode::CreateNew);
    // Named after the file the statement makes, with the system's reason
    // (DBFReadOnlyTables.CreateTableNamesTheFileAndTheReason).
    if (fd < 0) {
      throw Exception(
          Format("Cannot create file \"%s\", error \"%s\"", target, std::strerror(errno)));
    }
    commit.Move(name, target);
    return TFd(fd);
  };
  const std::string tableNew = NewFileName(FFileName, mark);
  std::unique_ptr<TFileStream> newHold;
  {
    TFd fd = reserve(FFileName);
    newHold = std::make_unique<TFileStream>(tableNew, holdMode);
    const std::string bytes = FHeader.substr(0, FHeaderSize) + area + '\x1A';
    if (!WriteAllAt(fd.Get(), bytes.data(), bytes.size(), 0) || !fd.Close()) {
      RaiseFileError("Cannot write file");
    }
  }
  if (hasMemo) {
    reserve(memoName);
    FMemo = NewMemo(NewFileName(memoName, mark), true);
    FMemo->CreateMemo();
    FMemo.reset();
  }
  if (hasIndex) {
    reserve(indexName);
    GetIndexClass()(this, NewFileName(indexName, mark), true, indexFields);
  }
  // With no table there before, the new one takes the name only if none has
  // it now; one made meanwhile is held and replaced as above, or refuses.
  bool placed = false;
  if (!oldHold) {
    FlushPath(tableNew);
    if (FileOps().RenameNoReplace(tableNew.c_str(), FFileName.c_str()) == 0) {
      commit.Placed(tableNew);
      placed = true;
    } else if (errno == EEXIST) {
      oldHold = HoldTableFile(FFileName, holdMode);
    } else {
      RaiseFileError("Cannot rename file");
    }
  }
  try {
    PlaceNewTableFiles(commit, memoName, indexName, hasMemo, hasIndex);
  } catch (...) {
    // The table placed without its memo and index files goes again, while
    // this statement still holds it: no opener meets it without them.
    TFileIdentity held, named;
    if (placed && IdentityOfDescriptor(newHold->Handle(), held) &&
        IdentityOfPath(FFileName, named) && held == named) {
      RemoveQuietly(FFileName);
      try {
        const std::string folder = ExtractFilePath(FFileName);
        FlushPath(folder.empty() ? "." : folder);
      } catch (const std::exception&) {
      }
    }
    throw;
  }
}

void TDBFDBase::PlaceNewTableFiles(TRewriteCommit& commit, const std::string& memoName,
                                   const std::string& indexName, bool hasMemo, bool hasIndex) {
  // From here the table file of that name is held (the old one, or the new
  // one in place): what a rewrite of an earlier table left is not the new
  // table's, and the other files move in through a commit list, so that no
  // opener sees the new table with another table's memo or index file.
  // Files of the same names in another case go, so that no two files of the
  // folder stand for one table, and so does a memo or index file the new
  // table has not.
  DeleteIfExists(CommitListName(FFileName));
  for (const std::string& name : RewriteTemporaryNames(FFileName)) DeleteIfExists(name);
  for (const std::string& name : {FFileName, memoName, indexName}) {
    if (name.empty()) continue;
    for (const std::string& old : FilesNoCase(name)) {
      if (old != name) commit.Remove(old);
    }
  }
  if (!hasMemo) commit.Remove(memoName);
  if (!indexName.empty() && !hasIndex) commit.Remove(indexName);
  // A journal an earlier table's transaction left belongs to that table: put
  // back over the new one, it would write the old bytes into it.
  commit.Remove(JournalName(FFileName));
  commit.Commit();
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
  // A memo rewrite leaves the table closed: the new table file needs no hold.
  CommitRewrite(commit, rewriteMemo ? std::string() : tableTmp);
  if (rewriteMemo) return;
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
  CommitRewrite(commit, tableTmp);
  OpenForRewrite(*this);
}

void TDBFDBase::AlterTableCreateIndex(const TTableMembers& members) {
  RefuseChangeIfReadOnly();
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
  if (!GetIndexClass()) throw Exception("CREATE INDEX is not supported");
  for (const TIndexFieldValue& field : fields) CheckIndexFieldsBuildable({field}, &field.IndexName);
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
  RefuseChangeIfReadOnly();
  OpenForRewrite(*this);
  // A tag that does not exist is refused alike whether the table has tags
  // or none (no index file, or a format without one), in the words its
  // index file would use (an MDX file names its tags in capitals).
  if (!FIndexFile) {
    if (members.Constraints.empty()) return;
    std::string name = members.Constraints.front().Name;
    if (GetIndexExt() == ".MDX") name = UpperCase(name);
    throw Exception(Format("Index %s not found", name));
  }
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
  RefuseChangeIfReadOnly();
  if (Active()) {
    SetMemoFlag(false);
    FHeader[kVersionAt] = char(Version() & 0x7F);
    WriteHeader();
  }
  FMemo.reset();
  DeleteIfExists(FindFileNoCase(SiblingName(GetMemoExt())));
}

void TDBFDBase::DropIndexFile() {
  RefuseChangeIfReadOnly();
  if (Active()) {
    FHeader[kFlagsAt] = char(uint8_t(FHeader[kFlagsAt]) & ~kFlagProductionIndex);
    WriteHeader();
  }
  FIndexFile.reset();
  if (!GetIndexExt().empty()) DeleteIfExists(FindFileNoCase(SiblingName(GetIndexExt())));
}

void TDBFDBase::DropTable() {
  RefuseChangeIfReadOnly();
  // A rewrite or a CREATE TABLE cut short is not finished for a table that goes.
  DeleteIfExists(SiblingName(".TMP.COMMIT"));
  DeleteIfExists(JournalName(FFileName));
  for (const std::string& name : RewriteTemporaryNames(FFileName)) DeleteIfExists(name);
  RemoveStaleNewFiles(FFileName);
  DropMemoFile();
  DropIndexFile();
  Close();
  DeleteIfExists(FindFileNoCase(SiblingName(".DBF")));
}

}  // namespace vex
