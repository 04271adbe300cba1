#include "DBFJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "ByteOrder.h"
#include "DBFRewrite.h"
#include "Exceptions.h"
#include "FileOps.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

constexpr std::string_view kMark = "DBFJRNL1";
// Entry fields (see the layout in DBFJournal.h).
constexpr size_t kKindAt = 0, kFileAt = 1, kReservedAt = 2, kLengthAt = 4, kValueAt = 8,
                 kPayloadAt = 16, kChecksumSize = 4;
constexpr size_t kMaxFiles = 3;
constexpr size_t kMaxNameLength = 255;
// The most bytes one entry saves: the writer splits longer runs of pages.
constexpr int64_t kMaxRangeBytes = 64 * kJournalPage;

uint32_t Checksum(std::string_view bytes) {
  uint32_t hash = 2166136261u;
  for (const char c : bytes) {
    hash ^= uint8_t(c);
    hash *= 16777619u;
  }
  return hash;
}

std::string Folder(const std::string& tableFile) {
  const size_t slash = tableFile.rfind('/');
  return slash == std::string::npos ? std::string() : tableFile.substr(0, slash + 1);
}

std::string Stem(const std::string& name) {
  const std::string bare = ExtractFileName(name);
  return bare.substr(0, bare.find('.'));
}

[[noreturn]] void Damaged(const std::string& journalName, int64_t offset, const std::string& what) {
  throw Exception(Format("%s: at offset %d, %s", ExtractFileName(journalName), offset, what));
}

[[noreturn]] void FailFile(const std::string& fileName, const char* what) {
  throw Exception(Format("%s: %s, error \"%s\"", fileName, what, std::strerror(errno)));
}

void SyncFolder(const std::string& tableFile) {
  const std::string folder = Folder(tableFile);
  TFd fd(FileOps().Open(folder.empty() ? "." : folder.c_str(), TFileOpenMode::Read));
  if (fd.Get() < 0 || FileOps().Sync(fd.Get()) != 0) FailFile(folder, "Cannot flush folder");
}

std::string ReadWholeJournal(const std::string& name) {
  TFd fd(FileOps().Open(name.c_str(), TFileOpenMode::Read));
  if (fd.Get() < 0) FailFile(name, "Cannot open file");
  const int64_t size = FileOps().Size(fd.Get());
  if (size < 0) FailFile(name, "Cannot read file");
  std::string bytes(size_t(size), '\0');
  int64_t done = 0;
  while (done < size) {
    const int64_t got = FileOps().ReadAt(fd.Get(), bytes.data() + done, size_t(size - done), done);
    if (got < 0) FailFile(name, "Cannot read file");
    if (got == 0) break;
    done += got;
  }
  bytes.resize(size_t(done));
  return bytes;
}

}  // namespace

std::string JournalName(const std::string& tableFile) { return tableFile + ".JNL"; }

TJournalContents ParseJournal(const std::string& journalName, const std::string& tableFile,
                              std::string_view bytes) {
  TJournalContents contents;
  if (bytes.size() < kMark.size()) {
    // Cut before its first entry: nothing was changed yet.
    if (kMark.substr(0, bytes.size()) == bytes) return contents;
    Damaged(journalName, 0, Format("the mark \"%s\" expected", std::string(kMark)));
  }
  if (bytes.substr(0, kMark.size()) != kMark) {
    Damaged(journalName, 0, Format("the mark \"%s\" expected", std::string(kMark)));
  }
  const auto all = ByteSpan(bytes.data(), bytes.size());
  const std::string tableStem = Stem(tableFile);
  for (size_t at = kMark.size(); at < bytes.size();) {
    const size_t rest = bytes.size() - at;
    // A tail of zeros is a write the file system extended but never kept.
    if (std::all_of(bytes.begin() + ptrdiff_t(at), bytes.end(), [](char c) { return c == 0; })) {
      break;
    }
    if (rest < kPayloadAt) break;  // cut inside the entry's head
    const char kind = char(bytes[at + kKindAt]);
    const uint8_t file = uint8_t(bytes[at + kFileAt]);
    const uint16_t reserved = ReadLE16(all, at + kReservedAt);
    const uint32_t length = ReadLE32(all, at + kLengthAt);
    const int64_t value = ReadLE<int64_t>(all, at + kValueAt);
    const int64_t entryAt = int64_t(at);
    if ((kind != 'F' && kind != 'R') || reserved != 0) {
      Damaged(journalName, entryAt,
              Format("an entry of kind 0x%.2X with 0x%.4X expected to be 'F' or 'R' with 0",
                     unsigned(uint8_t(kind)), unsigned(reserved)));
    }
    const uint64_t maxLength = kind == 'F' ? kMaxNameLength : uint64_t(kMaxRangeBytes);
    if (length == 0 || length > maxLength) {
      Damaged(journalName, entryAt + int64_t(kLengthAt),
              Format("entry length %d, expected 1..%d", int64_t(length), int64_t(maxLength)));
    }
    const size_t whole = kPayloadAt + length + kChecksumSize;
    if (rest < whole) break;  // cut inside the entry
    const std::string_view entry = bytes.substr(at, kPayloadAt + length);
    if (Checksum(entry) != ReadLE32(all, at + kPayloadAt + length)) {
      // The last entry torn by a lost write is a cut; one before others is damage.
      if (rest == whole) break;
      Damaged(journalName, entryAt, "the entry's checksum does not match its bytes");
    }
    const std::string payload(entry.substr(kPayloadAt));
    if (kind == 'F') {
      if (file != contents.Files.size() || file >= kMaxFiles) {
        Damaged(journalName, entryAt + int64_t(kFileAt),
                Format("file number %d, expected %d", int(file), int(contents.Files.size())));
      }
      const bool named = std::any_of(contents.Files.begin(), contents.Files.end(),
                                     [&](const TJournalFile& f) { return f.Name == payload; });
      if (payload.find('/') != std::string::npos || payload.find('\0') != std::string::npos ||
          Stem(payload) != tableStem || named || payload == ExtractFileName(journalName)) {
        Damaged(journalName, entryAt + int64_t(kPayloadAt),
                Format("file name \"%s\", expected another file of table %s", payload,
                       ExtractFileName(tableFile)));
      }
      if (value < 0) {
        Damaged(journalName, entryAt + int64_t(kValueAt),
                Format("size %d of %s does not fit a file", value, payload));
      }
      contents.Files.push_back({payload, value, entryAt});
    } else {
      if (file >= contents.Files.size()) {
        Damaged(journalName, entryAt + int64_t(kFileAt),
                Format("file number %d, expected one of the %d files named before", int(file),
                       int(contents.Files.size())));
      }
      const TJournalFile& named = contents.Files[file];
      // Only bytes below the size the file had are ever saved.
      if (value < 0 || value > named.Size || int64_t(length) > named.Size - value) {
        Damaged(journalName, entryAt + int64_t(kValueAt),
                Format("%d bytes at offset %d run past the end of %s, which had %d bytes", length,
                       value, named.Name, named.Size));
      }
      contents.Ranges.push_back({file, value, payload, entryAt});
    }
    at += whole;
  }
  return contents;
}

bool PutBackJournal(const std::string& tableFile) {
  const std::string name = JournalName(tableFile);
  if (!FileExists(name)) return false;
  const TJournalContents contents = ParseJournal(name, tableFile, ReadWholeJournal(name));
  // Every file is opened and checked before anything is written.
  const std::string folder = Folder(tableFile);
  std::vector<std::unique_ptr<TFileStream>> files;
  for (const TJournalFile& file : contents.Files) {
    const std::string path = folder + file.Name;
    if (!FileExists(path)) {
      Damaged(name, file.EntryAt, Format("file %s is missing", file.Name));
    }
    files.push_back(std::make_unique<TFileStream>(path, fmOpenReadWrite));
    const int64_t size = files.back()->Size();
    // A transaction only grows its files: a larger size is another table's.
    if (file.Size > size) {
      Damaged(
          name, file.EntryAt + int64_t(kValueAt),
          Format("size %d of %s does not fit the file of %d bytes", file.Size, file.Name, size));
    }
  }
  // The first saved bytes of a page are its bytes before the transaction.
  for (auto it = contents.Ranges.rbegin(); it != contents.Ranges.rend(); ++it) {
    TFileStream& stream = *files[it->File];
    if (stream.WriteAt(it->Offset, it->Bytes.data(), it->Bytes.size()) !=
        int64_t(it->Bytes.size())) {
      FailFile(stream.FileName(), "Cannot write file");
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    files[i]->SetSize(contents.Files[i].Size);
    if (FileOps().Sync(files[i]->Handle()) != 0)
      FailFile(files[i]->FileName(), "Cannot flush file");
  }
  if (FileOps().Remove(name.c_str()) != 0 && errno != ENOENT) FailFile(name, "Cannot delete file");
  SyncFolder(tableFile);
  return true;
}

// ---- TDBFJournal ----

TDBFJournal::TDBFJournal(std::string tableFile)
    : FTableFile(std::move(tableFile)), FName(JournalName(FTableFile)) {}

TDBFJournal::~TDBFJournal() {
  Detach();
  if (FFd >= 0) FileOps().Close(FFd);
}

void TDBFJournal::Detach() {
  for (TWatched& watched : FWatched) {
    if (watched.Stream->ChangeGuard() == this) watched.Stream->SetChangeGuard(nullptr);
  }
  FWatched.clear();
}

void TDBFJournal::Fail(const std::string& what) const {
  throw Exception(
      Format("%s: %s, error \"%s\"", ExtractFileName(FName), what, std::strerror(errno)));
}

void TDBFJournal::Watch(TFileStream& stream) {
  VEX_ASSERT(FWatched.size() < kMaxFiles);
  stream.SetChangeGuard(this);
  FWatched.push_back({&stream, -1, 0, {}});
}

void TDBFJournal::Create() {
  FFd = FileOps().Open(FName.c_str(), TFileOpenMode::Create);
  if (FFd < 0) Fail("Cannot create file");
  FEnd = 0;
  if (FileOps().WriteAt(FFd, kMark.data(), kMark.size(), 0) != int64_t(kMark.size())) {
    Fail("Cannot write file");
  }
  FEnd = int64_t(kMark.size());
}

void TDBFJournal::Append(char kind, uint8_t file, int64_t value, std::string_view payload) {
  std::string entry(kPayloadAt, '\0');
  entry[kKindAt] = kind;
  entry[kFileAt] = char(file);
  WriteLE32(ByteSpan(entry), kLengthAt, uint32_t(payload.size()));
  WriteLE<int64_t>(ByteSpan(entry), kValueAt, value);
  entry.append(payload);
  const uint32_t checksum = Checksum(entry);
  entry.append(kChecksumSize, '\0');
  WriteLE32(ByteSpan(entry), kPayloadAt + payload.size(), checksum);
  // One write per entry: a killed process leaves it whole or not at all.
  if (!WriteAllAt(FFd, entry.data(), entry.size(), FEnd)) Fail("Cannot write file");
  FEnd += int64_t(entry.size());
}

void TDBFJournal::BeforeChange(TFileStream& stream, int64_t offset, int64_t count) {
  const auto found = std::find_if(FWatched.begin(), FWatched.end(),
                                  [&](const TWatched& w) { return w.Stream == &stream; });
  VEX_ASSERT(found != FWatched.end());
  TWatched& watched = *found;
  if (FFd < 0) Create();
  if (watched.Size < 0) {
    // Nothing changed this file before: its size is the one before the transaction.
    const int64_t size = FileOps().Size(stream.Handle());
    if (size < 0) Fail("Cannot read the size of " + ExtractFileName(stream.FileName()));
    // Numbered in the order of the entries, as the reader counts them.
    watched.Number = uint8_t(std::count_if(FWatched.begin(), FWatched.end(),
                                           [](const TWatched& w) { return w.Size >= 0; }));
    Append('F', watched.Number, size, ExtractFileName(stream.FileName()));
    watched.Size = size;
    watched.Kept.assign(size_t((size + kJournalPage - 1) / kJournalPage), false);
  }
  const int64_t end = std::min(offset + count, watched.Size);
  if (offset >= end) return;  // past the size before the transaction
  bool saved = false;
  for (int64_t page = offset / kJournalPage; page * kJournalPage < end;) {
    if (watched.Kept[size_t(page)]) {
      ++page;
      continue;
    }
    // A run of pages not saved yet, read and saved as one entry.
    int64_t last = page;
    while ((last + 1) * kJournalPage < end && !watched.Kept[size_t(last + 1)] &&
           (last + 1 - page) * kJournalPage < kMaxRangeBytes) {
      ++last;
    }
    const int64_t from = page * kJournalPage;
    const int64_t to = std::min((last + 1) * kJournalPage, watched.Size);
    std::string bytes(size_t(to - from), '\0');
    int64_t got = 0;
    while (got < to - from) {
      const int64_t n = FileOps().ReadAt(stream.Handle(), bytes.data() + got,
                                         size_t(to - from - got), from + got);
      if (n <= 0) {
        if (n == 0) errno = EIO;
        Fail("Cannot read " + ExtractFileName(stream.FileName()));
      }
      got += n;
    }
    Append('R', watched.Number, from, bytes);
    for (int64_t p = page; p <= last; ++p) watched.Kept[size_t(p)] = true;
    saved = true;
    page = last + 1;
  }
  if (!saved) return;
  // The saved bytes are on disk before the change that overwrites them.
  if (FileOps().Sync(FFd) != 0) Fail("Cannot flush file");
  if (!FFolderSynced) {
    SyncFolder(FTableFile);
    FFolderSynced = true;
  }
}

void TDBFJournal::Commit() {
  if (FFd >= 0) {
    for (const TWatched& watched : FWatched) {
      if (watched.Size >= 0 && FileOps().Sync(watched.Stream->Handle()) != 0) {
        Fail("Cannot flush " + ExtractFileName(watched.Stream->FileName()));
      }
    }
    FileOps().Close(FFd);
    FFd = -1;
    if (FileOps().Remove(FName.c_str()) != 0 && errno != ENOENT) Fail("Cannot delete file");
    SyncFolder(FTableFile);
  }
  Detach();
}

void TDBFJournal::Rollback() {
  Detach();
  if (FFd < 0) return;  // nothing was changed
  FileOps().Close(FFd);
  FFd = -1;
  PutBackJournal(FTableFile);
}

}  // namespace vex
