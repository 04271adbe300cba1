#include "DBFJournal.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <libdeflate.h>

#include "ByteOrder.h"
#include "DBFRewrite.h"
#include "Exceptions.h"
#include "FileOps.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

// The mark of the journal's layout, that of the layout whose checksums were
// FNV-1a, and that of the layout before the header counted the entries
// (both still read: see DBFJournal.h).
constexpr std::string_view kMark = "DBFJRNL3";
constexpr std::string_view kFnvMark = "DBFJRNL2";
constexpr std::string_view kOldMark = "DBFJRNL1";
constexpr std::string_view kSuperMark = "DBFSJNL1";
// Header fields (see the layout in DBFJournal.h).
constexpr size_t kNonceAt = 8, kCountAt = 16, kFlagsAt = 20, kHeaderReservedAt = 24,
                 kHeaderChecksumAt = 28, kHeaderSize = 32;
// Flags: written without a flush, by a one-row statement.
constexpr uint32_t kUnflushedFlag = 1;
// Entry fields (see the layout in DBFJournal.h).
constexpr size_t kKindAt = 0, kFileAt = 1, kReservedAt = 2, kLengthAt = 4, kValueAt = 8,
                 kPayloadAt = 16, kChecksumSize = 4;
constexpr size_t kMaxFiles = 3;
constexpr size_t kMaxNameLength = 255;
// The most bytes one entry saves: the writer splits longer runs of pages.
constexpr int64_t kMaxRangeBytes = 64 * kJournalPage;
// How far a pass from page to page saves ahead of its change, in one entry.
constexpr int64_t kSaveAhead = 16 * kJournalPage;
static_assert(kSaveAhead <= kMaxRangeBytes);
// The most changes a statement in memory keeps as they are (see FRowChanges).
constexpr size_t kRowChangesKept = 64;
// The bytes read at once while checking or scanning a journal.
constexpr size_t kReadChunk = 64 * 1024;

// The checksum of this layout: CRC-32 (zlib's sums), continued from crc.
// libdeflate folds it with carry-less multiplies, some ten times faster
// than zlib's own loop, which took a twentieth of a transaction that saves
// a whole table (FNV-1a, a multiply per byte, took a tenth).
uint32_t Checksum(std::string_view bytes, uint32_t crc = 0) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

// The checksum of the layouts before: FNV-1a, continued from hash.
constexpr uint32_t kFnvStart = 2166136261u;

uint32_t FnvChecksum(std::string_view bytes, uint32_t hash = kFnvStart) {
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

bool BareName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Exactly count bytes at offset of the journal's bytes, or raises.
using TReadAt = std::function<void(int64_t offset, char* out, size_t count)>;

TReadAt ReadFromFd(int fd, const std::string& name) {
  return [fd, name](int64_t offset, char* out, size_t count) {
    if (!ReadAllAt(fd, out, count, offset)) FailFile(name, "Cannot read file");
  };
}

// An entry's head as it stands in the journal.
struct THead {
  char Kind = 0;
  uint8_t File = 0;
  uint16_t Reserved = 0;
  uint32_t Length = 0;
  int64_t Value = 0;
};

THead ReadHead(const char* bytes) {
  const auto head = ByteSpan(bytes, kPayloadAt);
  THead h;
  h.Kind = bytes[kKindAt];
  h.File = uint8_t(bytes[kFileAt]);
  h.Reserved = ReadLE16(head, kReservedAt);
  h.Length = ReadLE32(head, kLengthAt);
  h.Value = ReadLE<int64_t>(head, kValueAt);
  return h;
}

bool KindKnown(char kind) { return kind == 'F' || kind == 'R' || kind == 'S'; }

uint32_t MaxLength(char kind) {
  return kind == 'R' ? uint32_t(kMaxRangeBytes) : uint32_t(kMaxNameLength);
}

// Reads a journal entry by entry (the layout and the rules of a cut end in
// DBFJournal.h), holding at most one entry's bytes.
class TJournalReader {
 public:
  TJournalReader(const std::string& journalName, const std::string& tableFile, int64_t size,
                 TReadAt read)
      : FJournalName(journalName), FTableFile(tableFile), FSize(size), FRead(std::move(read)) {}

  // Checks the header and every entry it counts (the layout and the rules
  // in DBFJournal.h); onRange gets each 'R' entry of those with its bytes
  // (null: the bytes are not needed). Nothing is found (no file, no range)
  // when there is nothing to put back.
  void Walk(const std::function<void(const TJournalRange&)>& onRange) {
    Files.clear();
    Super.clear();
    Ranges.clear();
    SealedEnd = 0;
    Unflushed = false;
    if (FSize < int64_t(kMark.size())) return;  // cut before its mark: never sealed
    std::string header(kHeaderSize, '\0');
    FRead(0, header.data(), kMark.size());
    if (std::string_view(header).substr(0, kMark.size()) == kOldMark) {
      FFnv = true;
      FSeed = kFnvStart;
      WalkOldLayout(onRange);
      SealedEnd = FSize;
      return;
    }
    // A header not whole, or one whose count was never written: the
    // transaction wrote nothing to the table yet.
    if (FSize < int64_t(kHeaderSize)) return;
    FRead(0, header.data(), kHeaderSize);
    const auto bytes = ByteSpan(header);
    const uint32_t count = ReadLE32(bytes, kCountAt), stored = ReadLE32(bytes, kHeaderChecksumAt);
    FFnv = std::string_view(header).substr(0, kMark.size()) == kFnvMark;
    FSeed = FFnv ? FnvChecksum(std::string_view(header).substr(kNonceAt, 8))
                 : Checksum(std::string_view(header).substr(kNonceAt, 8));
    if (count == 0 && stored == 0) {
      if (KeepTail) ReadTail(int64_t(kHeaderSize));
      return;
    }
    if (std::string_view(header).substr(0, kMark.size()) != kMark && !FFnv) {
      Damaged(FJournalName, 0, Format("the mark \"%s\" expected", std::string(kMark)));
    }
    if (Sum(std::string_view(header).substr(0, kHeaderChecksumAt), FFnv ? kFnvStart : 0) !=
        stored) {
      Damaged(FJournalName, int64_t(kHeaderChecksumAt),
              "the header's checksum does not match its bytes");
    }
    const uint32_t flags = ReadLE32(bytes, kFlagsAt);
    if ((flags & ~kUnflushedFlag) != 0 || ReadLE32(bytes, kHeaderReservedAt) != 0) {
      Damaged(FJournalName, int64_t(kFlagsAt),
              Format("flags 0x%.8X and 0x%.8X, expected 0 or 1 and 0", int64_t(flags),
                     int64_t(ReadLE32(bytes, kHeaderReservedAt))));
    }
    Unflushed = (flags & kUnflushedFlag) != 0;
    TJournalRange range;
    int64_t at = int64_t(kHeaderSize);
    for (uint32_t i = 0; i < count; ++i) {
      THead head;
      std::string error;
      int64_t errorAt = at;
      bool sound = Sound(at, head, onRange ? &range.Bytes : nullptr, error, errorAt);
      if (sound && Unflushed) {
        try {
          Check(at, head, onRange ? range.Bytes : std::string(), range);
        } catch (const Exception&) {
          sound = false;
        }
      }
      if (!sound) {
        // Written without a flush, and not whole: a power loss took part of
        // it, and of the table's writes it covers. Nothing is put back.
        if (Unflushed) {
          Files.clear();
          Super.clear();
          Ranges.clear();
          return;
        }
        Damaged(FJournalName, errorAt,
                Format("%s (entry %d of the %d the header counts)", error, int64_t(i) + 1,
                       int64_t(count)));
      }
      if (!Unflushed) Check(at, head, onRange ? range.Bytes : std::string(), range);
      if (head.Kind == 'R' && onRange) onRange(range);
      at += int64_t(kPayloadAt + head.Length + kChecksumSize);
    }
    SealedEnd = at;
    if (KeepTail) ReadTail(at);
  }

  std::vector<TJournalFile> Files;
  std::string Super;
  std::vector<TJournalRange> Ranges;  // with bytes, when kept
  bool KeepRanges = false;
  // The whole entries after those the header counts are read too (and kept
  // in Files and Ranges): a tail that was never sealed, never put back.
  bool KeepTail = false;
  // Where the entries the header counts end (the whole journal of the old layout).
  int64_t SealedEnd = 0;
  // The journal was written without a flush (a one-row statement's).
  bool Unflushed = false;

 private:
  // The layout before the header: every entry up to a cut or torn end, as
  // a crash leaves it.
  void WalkOldLayout(const std::function<void(const TJournalRange&)>& onRange) {
    TJournalRange range;
    for (int64_t at = int64_t(kOldMark.size()); at < FSize;) {
      THead head;
      std::string error;
      int64_t errorAt = at;
      if (!Sound(at, head, onRange ? &range.Bytes : nullptr, error, errorAt)) {
        // A cut or torn end, whatever it holds, unless a whole entry follows.
        if (!SoundEntryFrom(at + 1)) break;
        Damaged(FJournalName, errorAt, error);
      }
      Check(at, head, onRange ? range.Bytes : std::string(), range);
      if (head.Kind == 'R' && onRange) onRange(range);
      at += int64_t(kPayloadAt + head.Length + kChecksumSize);
    }
  }

  // The whole sound entries from at on, up to the first that is not.
  void ReadTail(int64_t at) {
    TJournalRange range;
    for (THead head; at < FSize; at += int64_t(kPayloadAt + head.Length + kChecksumSize)) {
      std::string error;
      int64_t errorAt = at;
      if (!Sound(at, head, KeepRanges ? &range.Bytes : nullptr, error, errorAt)) return;
      try {
        Check(at, head, KeepRanges ? range.Bytes : std::string(), range);
      } catch (const Exception&) {
        return;
      }
    }
  }

  // A whole entry at at, which checks against its checksum. When not,
  // error and errorAt say what is wrong with it.
  bool Sound(int64_t at, THead& head, std::string* payload, std::string& error, int64_t& errorAt) {
    errorAt = at;
    const int64_t rest = FSize - at;
    if (rest < int64_t(kPayloadAt)) {
      error = "the entry is cut short";
      return false;
    }
    char bytes[kPayloadAt];
    FRead(at, bytes, kPayloadAt);
    head = ReadHead(bytes);
    if (!KindKnown(head.Kind) || head.Reserved != 0) {
      error = Format("an entry of kind 0x%.2X with 0x%.4X expected to be 'F', 'R' or 'S' with 0",
                     unsigned(uint8_t(head.Kind)), unsigned(head.Reserved));
      return false;
    }
    if (head.Length == 0 || head.Length > MaxLength(head.Kind)) {
      errorAt = at + int64_t(kLengthAt);
      error = Format("entry length %d, expected 1..%d", int64_t(head.Length),
                     int64_t(MaxLength(head.Kind)));
      return false;
    }
    if (rest < int64_t(kPayloadAt + head.Length + kChecksumSize)) {
      error = "the entry is cut short";
      return false;
    }
    uint32_t hash = Sum(std::string_view(bytes, kPayloadAt), FSeed);
    std::string chunk;
    if (payload) payload->clear();
    for (uint32_t done = 0; done < head.Length;) {
      const size_t n = std::min<size_t>(kReadChunk, head.Length - done);
      chunk.resize(n);
      FRead(at + int64_t(kPayloadAt + done), chunk.data(), n);
      hash = Sum(chunk, hash);
      if (payload) payload->append(chunk);
      done += uint32_t(n);
    }
    char stored[kChecksumSize];
    FRead(at + int64_t(kPayloadAt + head.Length), stored, kChecksumSize);
    if (ReadLE32(ByteSpan(stored, kChecksumSize), 0) != hash) {
      error = "the entry's checksum does not match its bytes";
      return false;
    }
    return true;
  }

  // True when a whole sound entry starts anywhere at or after from.
  bool SoundEntryFrom(int64_t from) {
    std::string window;
    for (int64_t base = from; base + int64_t(kPayloadAt + 1 + kChecksumSize) <= FSize;
         base += int64_t(kReadChunk)) {
      const size_t n = size_t(std::min<int64_t>(int64_t(kReadChunk + kPayloadAt), FSize - base));
      window.resize(n);
      FRead(base, window.data(), n);
      for (size_t i = 0; i < kReadChunk && i + kPayloadAt <= n; ++i) {
        const THead head = ReadHead(window.data() + i);
        if (!KindKnown(head.Kind) || head.Reserved != 0 || head.Length == 0 ||
            head.Length > MaxLength(head.Kind)) {
          continue;
        }
        THead again;
        std::string error;
        int64_t errorAt = 0;
        if (Sound(base + int64_t(i), again, nullptr, error, errorAt)) return true;
      }
    }
    return false;
  }

  // The fields of a sound entry against the table and the entries before.
  void Check(int64_t entryAt, const THead& head, const std::string& payload, TJournalRange& range) {
    const std::string name = payload;
    if (head.Kind == 'S') {
      if (!Super.empty() || head.File != 0 || head.Value != 0) {
        Damaged(FJournalName, entryAt,
                "a second super-journal entry, or one with a file number or value");
      }
      // The name is read again when the payload was not kept.
      std::string text = payload;
      if (text.empty()) ReadPayload(entryAt, head.Length, text);
      if (!BareName(text)) {
        Damaged(FJournalName, entryAt + int64_t(kPayloadAt),
                Format("super-journal name \"%s\", expected a name in the folder", text));
      }
      Super = text;
      return;
    }
    if (head.Kind == 'F') {
      std::string text = payload;
      if (text.empty()) ReadPayload(entryAt, head.Length, text);
      if (head.File != Files.size() || head.File >= kMaxFiles) {
        Damaged(FJournalName, entryAt + int64_t(kFileAt),
                Format("file number %d, expected %d", int(head.File), int(Files.size())));
      }
      const bool named = std::any_of(Files.begin(), Files.end(),
                                     [&](const TJournalFile& f) { return f.Name == text; });
      // Names as the table layer finds files: the stem in any case.
      if (!BareName(text) || !SameText(Stem(text), Stem(FTableFile)) || named ||
          text == ExtractFileName(FJournalName)) {
        Damaged(FJournalName, entryAt + int64_t(kPayloadAt),
                Format("file name \"%s\", expected another file of table %s", text,
                       ExtractFileName(FTableFile)));
      }
      if (head.Value < 0) {
        Damaged(FJournalName, entryAt + int64_t(kValueAt),
                Format("size %d of %s does not fit a file", head.Value, text));
      }
      Files.push_back({text, head.Value, entryAt});
      return;
    }
    if (head.File >= Files.size()) {
      Damaged(FJournalName, entryAt + int64_t(kFileAt),
              Format("file number %d, expected one of the %d files named before", int(head.File),
                     int(Files.size())));
    }
    const TJournalFile& named = Files[head.File];
    // Only bytes below the size the file had are ever saved.
    if (head.Value < 0 || head.Value > named.Size ||
        int64_t(head.Length) > named.Size - head.Value) {
      Damaged(FJournalName, entryAt + int64_t(kValueAt),
              Format("%d bytes at offset %d run past the end of %s, which had %d bytes",
                     int64_t(head.Length), head.Value, named.Name, named.Size));
    }
    range.File = head.File;
    range.Offset = head.Value;
    range.EntryAt = entryAt;
    if (KeepRanges) Ranges.push_back(range);
  }

  void ReadPayload(int64_t entryAt, uint32_t length, std::string& out) {
    out.resize(length);
    FRead(entryAt + int64_t(kPayloadAt), out.data(), length);
  }

  const std::string& FJournalName;
  const std::string& FTableFile;
  int64_t FSize;
  TReadAt FRead;
  // The layout's checksum, continued from hash.
  uint32_t Sum(std::string_view bytes, uint32_t hash) const {
    return FFnv ? FnvChecksum(bytes, hash) : Checksum(bytes, hash);
  }

  // Where every entry's checksum starts: from the journal's nonce.
  uint32_t FSeed = 0;
  // A journal of a layout before this one: its checksums are FNV-1a.
  bool FFnv = false;
};

std::string ReadWholeFile(const std::string& name) {
  TFd fd(FileOps().Open(name.c_str(), TFileOpenMode::Read));
  if (fd.Get() < 0) FailFile(name, "Cannot open file");
  const int64_t size = FileOps().Size(fd.Get());
  if (size < 0) FailFile(name, "Cannot read file");
  std::string bytes(size_t(size), '\0');
  ReadFromFd(fd.Get(), name)(0, bytes.data(), bytes.size());
  return bytes;
}

// The super-journal a journal names; empty when none, or when the journal
// cannot be read (it is kept as if it named one).
bool JournalNamesSuper(const std::string& journal, const std::string& super) {
  try {
    if (!FileExists(journal)) return false;
    TFd fd(FileOps().Open(journal.c_str(), TFileOpenMode::Read));
    if (fd.Get() < 0) return true;
    const int64_t size = FileOps().Size(fd.Get());
    if (size < 0) return true;
    const std::string table = journal.substr(0, journal.size() - JournalName("").size());
    TJournalReader reader(journal, table, size, ReadFromFd(fd.Get(), journal));
    reader.Walk(nullptr);
    return reader.Super == super;
  } catch (const std::exception&) {
    return true;
  }
}

// Removes the super-journal super of folder once no journal it lists names
// it any more.
void RemoveSuperWhenDone(const std::string& folder, const std::string& super) {
  const std::string path = folder + super;
  if (!FileExists(path)) return;
  std::string bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const std::exception&) {
    return;
  }
  if (bytes.substr(0, kSuperMark.size()) != kSuperMark) return;
  size_t at = kSuperMark.size();
  for (size_t end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1) {
    const std::string journal = bytes.substr(at, end - at);
    if (BareName(journal) && JournalNamesSuper(folder + journal, super)) return;
  }
  if (FileOps().Remove(path.c_str()) != 0 && errno != ENOENT) FailFile(path, "Cannot delete file");
  FlushFolderOf(path);
}

// A name no other super-journal of the folder has.
std::string NewSuperName(const std::string& tableFile) {
  static std::atomic<uint64_t> counter{0};
  std::random_device random;
  const uint64_t number = (uint64_t(random()) << 32) ^ uint64_t(random()) ^
                          (uint64_t(::getpid()) << 20) ^ counter.fetch_add(1);
  return Format("%s.%.16X.SJNL", ExtractFileName(tableFile), number);
}

// A nonce no earlier journal of the table is likely to have had: stale
// bytes of one (a file system may show them after a power loss) never
// check against a new journal's checksums.
uint64_t RandomSeed() {
  std::random_device random;
  return (uint64_t(random()) << 32) ^ uint64_t(random());
}
std::atomic<uint64_t> gNonceState{0};
uint64_t NewNonce() {
  static const bool seeded = [] {
    gNonceState.store(RandomSeed());
    // A child made by fork draws anew: no journal of its shares a nonce with its parent's.
    ::pthread_atfork(nullptr, nullptr, [] { gNonceState.store(RandomSeed()); });
    return true;
  }();
  (void)seeded;
  // splitmix64 of a random start and a count.
  uint64_t z = gNonceState.fetch_add(0x9E3779B97F4A7C15ull) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t NewSeed(uint64_t nonce) {
  char bytes[8];
  WriteLE<uint64_t>(ByteSpan(bytes, 8), 0, nonce);
  return Checksum(std::string_view(bytes, 8));
}

// A journal's header: count 0 with no checksum says it was never sealed.
std::string JournalHeader(uint64_t nonce, uint32_t count, uint32_t flags) {
  std::string header(kHeaderSize, '\0');
  const auto bytes = ByteSpan(header);
  header.replace(0, kMark.size(), kMark);
  WriteLE<uint64_t>(bytes, kNonceAt, nonce);
  if (count != 0) {
    WriteLE32(bytes, kCountAt, count);
    WriteLE32(bytes, kFlagsAt, flags);
    WriteLE32(bytes, kHeaderChecksumAt,
              Checksum(std::string_view(header).substr(0, kHeaderChecksumAt)));
  }
  return header;
}

[[noreturn]] void FailBroken(const std::string& tableFile) {
  throw Exception(Format(
      "%s: an earlier write or flush of the transaction failed; only a rollback goes on from here",
      ExtractFileName(tableFile)));
}

[[noreturn]] void FailUnconfirmed(const std::string& tableFile, const std::string& why) {
  throw Exception(Format("%s: the transaction committed, but its flush was not confirmed (%s)",
                         ExtractFileName(tableFile), why));
}

}  // namespace

std::string JournalName(const std::string& tableFile) { return tableFile + ".JNL"; }

void FlushFolderOf(const std::string& tableFile) {
  const std::string folder = Folder(tableFile);
  TFd fd(FileOps().Open(folder.empty() ? "." : folder.c_str(), TFileOpenMode::Read));
  if (fd.Get() < 0 || FileOps().Sync(fd.Get()) != 0) FailFile(folder, "Cannot flush folder");
}

TJournalContents ParseJournal(const std::string& journalName, const std::string& tableFile,
                              std::string_view bytes) {
  TJournalReader reader(journalName, tableFile, int64_t(bytes.size()),
                        [bytes](int64_t offset, char* out, size_t count) {
                          std::memcpy(out, bytes.data() + offset, count);
                        });
  reader.KeepRanges = true;
  reader.KeepTail = true;
  reader.Walk([](const TJournalRange&) {});
  TJournalContents contents;
  contents.Files = std::move(reader.Files);
  contents.Super = std::move(reader.Super);
  contents.Ranges = std::move(reader.Ranges);
  contents.SealedEnd = reader.SealedEnd;
  contents.Unflushed = reader.Unflushed;
  return contents;
}

bool PutBackJournal(const std::string& tableFile) {
  const std::string name = JournalName(tableFile);
  if (!FileExists(name)) return false;
  TFd fd(FileOps().Open(name.c_str(), TFileOpenMode::Read));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return false;
    FailFile(name, "Cannot open file");
  }
  const int64_t size = FileOps().Size(fd.Get());
  if (size < 0) FailFile(name, "Cannot read file");
  TJournalReader reader(name, tableFile, size, ReadFromFd(fd.Get(), name));
  // First every entry is checked, then the bytes go back.
  reader.Walk(nullptr);
  const std::string folder = Folder(tableFile);
  const std::string super = reader.Super;
  if (!super.empty() && !FileExists(folder + super)) {
    // Its super-journal is gone: the transaction committed.
    if (FileOps().Remove(name.c_str()) != 0 && errno != ENOENT) {
      FailFile(name, "Cannot delete file");
    }
    FlushFolderOf(tableFile);
    return true;
  }
  // Every file is opened and checked before anything is written.
  const std::vector<TJournalFile> named = reader.Files;
  std::vector<std::unique_ptr<TFileStream>> files;
  bool fits = true;
  for (const TJournalFile& file : named) {
    const std::string path = folder + file.Name;
    if (!FileExists(path)) {
      if (reader.Unflushed) {
        fits = false;
        break;
      }
      Damaged(name, file.EntryAt, Format("file %s is missing", file.Name));
    }
    files.push_back(std::make_unique<TFileStream>(path, fmOpenReadWrite));
    const int64_t fileSize = files.back()->Size();
    // A transaction only grows its files: a larger size is another table's.
    if (file.Size > fileSize) {
      if (reader.Unflushed) {
        fits = false;
        break;
      }
      Damaged(name, file.EntryAt + int64_t(kValueAt),
              Format("size %d of %s does not fit the file of %d bytes", file.Size, file.Name,
                     fileSize));
    }
  }
  if (!fits) {
    // Written without a flush, over files a power loss cut back: nothing
    // of it fits them any more, and it goes as it is.
    files.clear();
    if (FileOps().Remove(name.c_str()) != 0 && errno != ENOENT) {
      FailFile(name, "Cannot delete file");
    }
    FlushFolderOf(tableFile);
    return true;
  }
  // Each page is saved once: the order of the entries does not matter.
  reader.Walk([&](const TJournalRange& range) {
    TFileStream& stream = *files[range.File];
    if (stream.WriteAt(range.Offset, range.Bytes.data(), range.Bytes.size()) !=
        int64_t(range.Bytes.size())) {
      FailFile(stream.FileName(), "Cannot write file");
    }
  });
  for (size_t i = 0; i < files.size(); ++i) {
    files[i]->SetSize(named[i].Size);
    if (!files[i]->Flush()) FailFile(files[i]->FileName(), "Cannot flush file");
  }
  if (FileOps().Remove(name.c_str()) != 0 && errno != ENOENT) FailFile(name, "Cannot delete file");
  FlushFolderOf(tableFile);
  if (!super.empty()) RemoveSuperWhenDone(folder, super);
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
  Unregister();
  for (TWatched& watched : FWatched) {
    // What is still held is the transaction's, which goes unwritten.
    watched.Stream->SetHolding(false);
    if (watched.Stream->ChangeGuard() == this) watched.Stream->SetChangeGuard(nullptr);
  }
  FWatched.clear();
}

namespace {

// The journals of this process that hold changes, by the identity of their
// table file and the thread that writes them (see WriteHeldChangesOf).
struct TRegistered {
  TDBFJournal* Journal;
  TFileIdentity Table;
  std::thread::id Thread;
};
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<TRegistered>& Registry() {
  static std::vector<TRegistered> journals;
  return journals;
}

}  // namespace

void TDBFJournal::Register(TFileStream& table) {
  TFileIdentity identity;
  if (!table.Identity(identity)) return;
  std::lock_guard<std::mutex> hold(RegistryMutex());
  Registry().push_back({this, identity, std::this_thread::get_id()});
  FRegistered = true;
}

void TDBFJournal::Unregister() {
  if (!FRegistered) return;
  std::lock_guard<std::mutex> hold(RegistryMutex());
  std::erase_if(Registry(), [this](const TRegistered& r) { return r.Journal == this; });
  FRegistered = false;
}

void WriteHeldChangesOf(TFileStream& table) {
  TFileIdentity identity;
  if (!table.Identity(identity)) return;
  std::vector<TDBFJournal*> found;
  {
    std::lock_guard<std::mutex> hold(RegistryMutex());
    for (const TRegistered& r : Registry()) {
      if (r.Table == identity && r.Thread == std::this_thread::get_id()) {
        found.push_back(r.Journal);
      }
    }
  }
  // Journals of this thread only: none of them is in use meanwhile.
  for (TDBFJournal* journal : found) journal->WriteHeldChanges();
}

void TDBFJournal::Fail(const std::string& what) const {
  throw Exception(
      Format("%s: %s, error \"%s\"", ExtractFileName(FName), what, std::strerror(errno)));
}

void TDBFJournal::SetBroken() {
  if (FState == TJournalState::Active) FState = TJournalState::Broken;
}

void TDBFJournal::Watch(TFileStream& stream) {
  VEX_ASSERT(FWatched.size() < kMaxFiles);
  if (FWatched.empty()) Register(stream);
  stream.SetHolding(true);
  stream.SetChangeGuard(this);
  FWatched.push_back({&stream, -1, 0, {}, -1});
}

void TDBFJournal::Create() {
  if (FAlone && FState == TJournalState::Clean) {
    // A statement's journal waits in memory (see SetStatementAlone).
    FInMemory = true;
    FState = TJournalState::Active;
    return;
  }
  // What statements run alone wrote without a flush is made durable before
  // the journal records the files' sizes: a power loss could otherwise take
  // bytes the journal counts on.
  for (const TWatched& watched : FWatched) {
    if (watched.Stream->Unflushed() && !watched.Stream->Flush()) {
      Fail("Cannot flush " + ExtractFileName(watched.Stream->FileName()));
    }
  }
  FFd = FileOps().Open(FName.c_str(), TFileOpenMode::Create);
  if (FFd < 0) Fail("Cannot create file");
  FEnd = 0;
  FCount = 0;
  FNonce = NewNonce();
  FSeed = NewSeed(FNonce);
  // Its count is not written yet: until it is, the journal is never sealed.
  const std::string header = JournalHeader(FNonce, 0, 0);
  if (!WriteAllAt(FFd, header.data(), header.size(), 0)) {
    // No half journal stays behind; when it does, only a put-back leads on.
    const int error = errno;
    FileOps().Close(FFd);
    FFd = -1;
    if (FileOps().Remove(FName.c_str()) != 0 && errno != ENOENT) FState = TJournalState::Broken;
    errno = error;
    Fail("Cannot write file");
  }
  FEnd = int64_t(kHeaderSize);
  FState = TJournalState::Active;
}

char* TDBFJournal::EntryBuffer(size_t length) {
  const size_t size = kPayloadAt + length + kChecksumSize;
  if (size > FEntryRoom) {
    FEntry = std::make_unique_for_overwrite<char[]>(size);
    FEntryRoom = size;
  }
  return FEntry.get();
}

void TDBFJournal::Append(char kind, uint8_t file, int64_t value, std::string_view payload) {
  std::memcpy(EntryBuffer(payload.size()) + kPayloadAt, payload.data(), payload.size());
  AppendEntry(kind, file, value, payload.size());
}

void TDBFJournal::AppendEntry(char kind, uint8_t file, int64_t value, size_t length) {
  char* const entry = FEntry.get();
  const size_t size = kPayloadAt + length + kChecksumSize;
  const auto bytes = ByteSpan(entry, size);
  entry[kKindAt] = kind;
  entry[kFileAt] = char(file);
  WriteLE16(bytes, kReservedAt, 0);
  WriteLE32(bytes, kLengthAt, uint32_t(length));
  WriteLE<int64_t>(bytes, kValueAt, value);
  WriteLE32(bytes, kPayloadAt + length,
            Checksum(std::string_view(entry, kPayloadAt + length), FSeed));
  // One write per entry: a killed process leaves it whole or not at all.
  if (!WriteAllAt(FFd, entry, size, FEnd)) Fail("Cannot write file");
  FEnd += int64_t(size);
  ++FCount;
  // Not counted by the header until the next seal (MakeDurable).
  FUnflushed = true;
}

void TDBFJournal::BeforeChange(TFileStream& stream, int64_t offset, int64_t count) {
  if (FState == TJournalState::Broken || FState == TJournalState::Unconfirmed) {
    FailBroken(FTableFile);
  }
  const auto found = std::find_if(FWatched.begin(), FWatched.end(),
                                  [&](const TWatched& w) { return w.Stream == &stream; });
  VEX_ASSERT(found != FWatched.end());
  TWatched& watched = *found;
  ++FChanges;
  if (FState == TJournalState::Clean) Create();
  try {
    if (watched.Size < 0) {
      // Nothing changed this file before: its size is the one before the
      // transaction (a holding stream keeps it: no need to ask the file).
      const int64_t size =
          stream.Holding() ? stream.HeldFileEnd() : FileOps().Size(stream.Handle());
      if (size < 0) Fail("Cannot read the size of " + ExtractFileName(stream.FileName()));
      // Numbered in the order of the entries, as the reader counts them.
      const uint8_t number = uint8_t(std::count_if(FWatched.begin(), FWatched.end(),
                                                   [](const TWatched& w) { return w.Size >= 0; }));
      watched.Number = number;
      watched.Size = size;
      watched.Kept.assign(size_t((size + kJournalPage - 1) / kJournalPage), false);
      if (FInMemory) {
        FDeferred.push_back({&watched, 0, 0});
      } else {
        Append('F', number, size, ExtractFileName(stream.FileName()));
      }
    }
    // Bytes past the size before the transaction need no saving.
    const int64_t end = std::min(offset + count, watched.Size);
    if (FInMemory && FRowChangesKept && offset < end) {
      // A statement's few changes are kept as they are: a one-row
      // statement's journal saves only the bytes they overwrite.
      if (FRowChanges.size() < kRowChangesKept) {
        FRowChanges.push_back({&watched, offset, end});
        FRowKnown.push_back(FKnownBefore ? std::string(FKnownBefore, size_t(end - offset))
                                         : std::string());
      } else {
        FRowChangesKept = false;
        FRowChanges.clear();
        FRowKnown.clear();
      }
    }
    for (int64_t page = offset / kJournalPage; page * kJournalPage < end;) {
      if (watched.Kept[size_t(page)]) {
        ++page;
        continue;
      }
      // A run of pages not saved yet, saved as one entry.
      int64_t last = page;
      while ((last + 1) * kJournalPage < end && !watched.Kept[size_t(last + 1)] &&
             (last + 1 - page) * kJournalPage < kMaxRangeBytes) {
        ++last;
      }
      // A pass from page to page (this page follows the run saved last):
      // the run takes the pages ahead, not saved yet, which the pass is
      // about to change. One that then does not change is put back as it
      // is.
      if (page == watched.NextPage) {
        while ((last + 1) * kJournalPage < watched.Size && !watched.Kept[size_t(last + 1)] &&
               (last + 1 - page) * kJournalPage < kSaveAhead) {
          ++last;
        }
      }
      watched.NextPage = last + 1;
      const int64_t from = page * kJournalPage;
      const int64_t to = std::min((last + 1) * kJournalPage, watched.Size);
      if (FInMemory) {
        // The bytes stay in the file until the journal's file is made.
        FDeferred.push_back({&watched, from, to});
      } else {
        SaveBytes(watched, from, to);
      }
      // Pending: the entry waits for the next flush of the journal, and the
      // stream holds the change that overwrites the page until then.
      for (int64_t p = page; p <= last; ++p) watched.Kept[size_t(p)] = true;
      page = last + 1;
    }
    // A spill: the held bytes and this change would pass the limit.
    if (HeldBytes() + count > kHoldLimit) WriteHeldChanges();
  } catch (...) {
    FState = TJournalState::Broken;
    throw;
  }
}

void TDBFJournal::BeforeChangeOf(TFileStream& stream, int64_t offset, int64_t count,
                                 const char* before) {
  FKnownBefore = before;
  try {
    BeforeChange(stream, offset, count);
  } catch (...) {
    FKnownBefore = nullptr;
    throw;
  }
  FKnownBefore = nullptr;
}

void TDBFJournal::SaveBytes(const TWatched& watched, int64_t from, int64_t to) {
  // Read straight into the entry.
  const size_t length = size_t(to - from);
  ReadInto(watched, from, to, EntryBuffer(length) + kPayloadAt);
  AppendEntry('R', watched.Number, from, length);
  FUnflushed = true;
}

std::string TDBFJournal::ReadBytes(const TWatched& watched, int64_t from, int64_t to) {
  std::string bytes(size_t(to - from), '\0');
  ReadInto(watched, from, to, bytes.data());
  return bytes;
}

void TDBFJournal::ReadInto(const TWatched& watched, int64_t from, int64_t to, char* out) {
  TFileStream& stream = *watched.Stream;
  if (!ReadAllAt(stream.Handle(), out, size_t(to - from), from))
    Fail("Cannot read " + ExtractFileName(stream.FileName()));
}

void TDBFJournal::SetStatementAlone() {
  VEX_ASSERT(FState == TJournalState::Clean && FFd < 0);
  FAlone = true;
}

void TDBFJournal::MakeFile() {
  FInMemory = false;
  Create();
  // The entries in the order they were taken; the files still hold every
  // byte they save (nothing held was written).
  for (const TDeferred& entry : FDeferred) {
    if (entry.To == 0) {
      Append('F', entry.Watched->Number, entry.Watched->Size,
             ExtractFileName(entry.Watched->Stream->FileName()));
    } else {
      SaveBytes(*entry.Watched, entry.From, entry.To);
    }
  }
  FDeferred.clear();
}

void TDBFJournal::WriteWithoutJournal() {
  VEX_ASSERT(FInMemory);
  // The bytes the held changes overwrite: the row's journal, and a write
  // that fails is undone from them.
  std::vector<TBefore> before;
  try {
    before = BytesBefore();
    // One change of one file (an edit of fields no tag or memo holds, a
    // deletion) is one write: a kill leaves it whole or not made, and it
    // needs no journal.
    if (FChanges > 1) WriteRowJournal(before);
  } catch (...) {
    // Nothing was written to the table: the rollback drops what the
    // streams hold and the journal's file, if it stands.
    FState = TJournalState::Broken;
    throw;
  }
  FInMemory = false;
  FFilesTouched = true;
  // The memo and index files, then the table file from its last change to
  // its first: the journal covers any order.
  std::vector<TFileStream*> order;
  for (const TWatched& watched : FWatched) order.push_back(watched.Stream);
  std::rotate(order.begin(), order.begin() + 1, order.end());
  for (TFileStream* stream : order) {
    if (stream->WriteHeld(stream == order.back())) continue;
    const int error = errno;
    const std::string message = Format("%s: Cannot write file, error \"%s\"",
                                       ExtractFileName(stream->FileName()), std::strerror(error));
    // Let go of the streams (what they still hold goes), then undo.
    for (TWatched& watched : FWatched) {
      watched.Stream->SetHolding(false);
      if (watched.Stream->ChangeGuard() == this) watched.Stream->SetChangeGuard(nullptr);
    }
    UndoWithoutJournal(before);
    FDeferred.clear();
    Detach();
    throw Exception(message);
  }
  FDeferred.clear();
  Detach();
  // The row stands whole: its journal goes. Standing, it would undo the row.
  try {
    if (FFd >= 0) RemoveFile();
  } catch (...) {
    FState = TJournalState::Broken;
    throw;
  }
  FState = TJournalState::Clean;
}

std::vector<TDBFJournal::TBefore> TDBFJournal::BytesBefore() {
  std::vector<TBefore> before;
  if (!FRowChangesKept) {
    // The pages the changes overwrite, one read per page run.
    for (const TDeferred& entry : FDeferred) {
      if (entry.To != 0)
        before.push_back(
            {entry.Watched, entry.From, ReadBytes(*entry.Watched, entry.From, entry.To)});
    }
    return before;
  }
  std::vector<TDeferred> changed = FRowChanges;
  std::sort(changed.begin(), changed.end(), [](const TDeferred& a, const TDeferred& b) {
    return a.Watched != b.Watched ? a.Watched->Number < b.Watched->Number : a.From < b.From;
  });
  for (size_t i = 0; i < changed.size();) {
    const TWatched* watched = changed[i].Watched;
    const int64_t from = changed[i].From;
    int64_t to = changed[i].To;
    for (++i; i < changed.size() && changed[i].Watched == watched && changed[i].From <= to; ++i) {
      to = std::max(to, changed[i].To);
    }
    // Each byte as the first change over it found it: told, or read from
    // the file, which holds it still (nothing held was written).
    std::string bytes(size_t(to - from), '\0');
    std::vector<char> state(bytes.size(), 0);  // 0 not seen, 1 told, 2 to read
    for (size_t c = 0; c < FRowChanges.size(); ++c) {
      const TDeferred& change = FRowChanges[c];
      if (change.Watched != watched || change.To <= from || change.From >= to) continue;
      for (int64_t at = std::max(from, change.From); at < std::min(to, change.To); ++at) {
        char& seen = state[size_t(at - from)];
        if (seen != 0) continue;
        seen = FRowKnown[c].empty() ? 2 : 1;
        if (seen == 1) bytes[size_t(at - from)] = FRowKnown[c][size_t(at - change.From)];
      }
    }
    for (size_t at = 0; at < state.size();) {
      if (state[at] != 2) {
        ++at;
        continue;
      }
      size_t end = at;
      while (end < state.size() && state[end] == 2) ++end;
      ReadInto(*watched, from + int64_t(at), from + int64_t(end), bytes.data() + at);
      at = end;
    }
    before.push_back({watched, from, std::move(bytes)});
  }
  return before;
}

void TDBFJournal::WriteRowJournal(const std::vector<TBefore>& before) {
  // Header and entries in one write, not flushed: a kill keeps it whole.
  std::string bytes(kHeaderSize, '\0');
  FNonce = NewNonce();
  FSeed = NewSeed(FNonce);
  uint32_t count = 0;
  const auto append = [&](char kind, const TWatched& watched, int64_t value,
                          std::string_view payload) {
    const size_t at = bytes.size();
    bytes.resize(at + kPayloadAt + payload.size() + kChecksumSize);
    char* const out = bytes.data() + at;
    const auto head = ByteSpan(out, kPayloadAt + payload.size() + kChecksumSize);
    out[kKindAt] = kind;
    out[kFileAt] = char(watched.Number);
    WriteLE16(head, kReservedAt, 0);
    WriteLE32(head, kLengthAt, uint32_t(payload.size()));
    WriteLE<int64_t>(head, kValueAt, value);
    std::memcpy(out + kPayloadAt, payload.data(), payload.size());
    WriteLE32(head, kPayloadAt + payload.size(),
              Checksum(std::string_view(out, kPayloadAt + payload.size()), FSeed));
    ++count;
  };
  // The files first, in the order they are numbered.
  for (const TDeferred& entry : FDeferred) {
    if (entry.To == 0) {
      append('F', *entry.Watched, entry.Watched->Size,
             ExtractFileName(entry.Watched->Stream->FileName()));
    }
  }
  if (!FRowChangesKept) {
    // The pages the changes overwrite.
    for (const TBefore& run : before) append('R', *run.Watched, run.From, run.Bytes);
  } else {
    // Only the bytes the changes overwrite: each stretch of changed bytes
    // (merged per file), cut where the page runs saved end.
    for (const TBefore& stretch : before) {
      const int64_t from = stretch.From, to = from + int64_t(stretch.Bytes.size());
      for (const TDeferred& run : FDeferred) {
        if (run.To == 0 || run.Watched != stretch.Watched) continue;
        const int64_t a = std::max(from, run.From), b = std::min(to, run.To);
        if (a < b) {
          append('R', *stretch.Watched, a,
                 std::string_view(stretch.Bytes).substr(size_t(a - from), size_t(b - a)));
        }
      }
    }
  }
  bytes.replace(0, kHeaderSize, JournalHeader(FNonce, count, kUnflushedFlag));
  FFd = FileOps().Open(FName.c_str(), TFileOpenMode::Create);
  if (FFd < 0) Fail("Cannot create file");
  if (!WriteAllAt(FFd, bytes.data(), bytes.size(), 0)) {
    const int error = errno;
    FileOps().Close(FFd);
    FFd = -1;
    // A half journal written without a flush puts back nothing (DBFJournal.h).
    FileOps().Remove(FName.c_str());
    errno = error;
    Fail("Cannot write file");
  }
  FEnd = int64_t(bytes.size());
  FCount = count;
}

void TDBFJournal::UndoWithoutJournal(const std::vector<TBefore>& before) {
  try {
    for (const TBefore& piece : before) {
      TFileStream& stream = *piece.Watched->Stream;
      stream.NoteWritten();
      if (!WriteAllAt(stream.Handle(), piece.Bytes.data(), piece.Bytes.size(), piece.From)) {
        Fail("Cannot write " + ExtractFileName(stream.FileName()));
      }
    }
    for (const TWatched& watched : FWatched) {
      if (watched.Size >= 0 && watched.Stream->Size() > watched.Size) {
        watched.Stream->SetSize(watched.Size);
      }
    }
    // The files are as they were: the row's journal goes.
    if (FFd >= 0) RemoveFile();
    FState = TJournalState::Clean;
    return;
  } catch (const std::exception&) {
  }
  // The files keep part of the row: its journal, whole, lets the rollback
  // (or the next holder) put them back; made durable as far as it can be.
  try {
    if (FFd < 0) WriteRowJournal(before);
    if (FileOps().Sync(FFd) == 0) FlushFolderOf(FTableFile);
  } catch (const std::exception&) {
  }
  FState = TJournalState::Broken;
}

int64_t TDBFJournal::HeldBytes() const {
  int64_t held = 0;
  for (const TWatched& watched : FWatched) held += watched.Stream->HeldBytes();
  return held;
}

void TDBFJournal::MakeDurable() {
  if (FFd < 0 || !FUnflushed) return;
  // The saved bytes are on disk before the count that seals them, and the
  // count before the changes that overwrite them.
  if (FileOps().Sync(FFd) != 0) Fail("Cannot flush file");
  if (!FFolderSynced) {
    FlushFolderOf(FTableFile);
    FFolderSynced = true;
  }
  const std::string header = JournalHeader(FNonce, FCount, 0);
  if (!WriteAllAt(FFd, header.data(), header.size(), 0)) Fail("Cannot write file");
  if (FileOps().Sync(FFd) != 0) Fail("Cannot flush file");
  // Only now do the pending pages count as saved.
  FUnflushed = false;
}

void TDBFJournal::WriteHeldChanges() {
  if (FState != TJournalState::Active) {
    if (FState == TJournalState::Clean) return;
    FailBroken(FTableFile);
  }
  try {
    if (FInMemory) MakeFile();
    MakeDurable();
    FFilesTouched = true;
    for (const TWatched& watched : FWatched) {
      if (!watched.Stream->WriteHeld()) {
        Fail("Cannot write " + ExtractFileName(watched.Stream->FileName()));
      }
    }
  } catch (...) {
    FState = TJournalState::Broken;
    throw;
  }
}

void TDBFJournal::FlushChangedFiles() {
  for (const TWatched& watched : FWatched) {
    if (watched.Size >= 0 && !watched.Stream->Flush()) {
      Fail("Cannot flush " + ExtractFileName(watched.Stream->FileName()));
    }
  }
}

void TDBFJournal::RemoveFile() {
  if (FFd >= 0) FileOps().Close(FFd);
  FFd = -1;
  if (FileOps().Remove(FName.c_str()) != 0 && errno != ENOENT) Fail("Cannot delete file");
}

void TDBFJournal::Commit() {
  switch (FState) {
    case TJournalState::Broken:
      FailBroken(FTableFile);
    case TJournalState::Unconfirmed:
      FlushFolderOf(FTableFile);
      FState = TJournalState::Clean;
      return;
    case TJournalState::Clean:
      Detach();
      return;
    case TJournalState::Active:
      break;
  }
  if (FInMemory && FOneRow) {
    WriteWithoutJournal();
    return;
  }
  WriteHeldChanges();
  try {
    FlushChangedFiles();
    RemoveFile();
  } catch (...) {
    FState = TJournalState::Broken;
    throw;
  }
  // The commit point is passed.
  Detach();
  try {
    FlushFolderOf(FTableFile);
  } catch (const std::exception& e) {
    FState = TJournalState::Unconfirmed;
    FailUnconfirmed(FTableFile, e.what());
  }
  FState = TJournalState::Clean;
}

void TDBFJournal::Rollback() {
  if (FState == TJournalState::Unconfirmed) {
    throw Exception(
        Format("%s: the transaction committed (its flush was not confirmed): nothing "
               "is left to roll back",
               ExtractFileName(FTableFile)));
  }
  Detach();
  if (FFd >= 0) FileOps().Close(FFd);
  FFd = -1;
  if (FInMemory) {
    // Nothing reached the files: what the streams held is gone.
    FInMemory = false;
    FDeferred.clear();
    FState = TJournalState::Clean;
  }
  if (FState == TJournalState::Clean) return;  // nothing was changed
  if (!FFilesTouched) {
    // Nothing reached the files either: what the streams held is gone, and
    // the journal goes as it is (never sealed, or sealed over files it
    // would give the same bytes).
    if (FileOps().Remove(FName.c_str()) == 0 || errno == ENOENT) {
      FState = TJournalState::Clean;
      return;
    }
  }
  try {
    // Gone already: a put-back before removed it, and its folder's flush failed.
    if (!PutBackJournal(FTableFile)) FlushFolderOf(FTableFile);
  } catch (...) {
    FState = TJournalState::Broken;
    throw;
  }
  FState = TJournalState::Clean;
}

void CommitJournals(const std::vector<TDBFJournal*>& journals) {
  std::vector<TDBFJournal*> active;
  for (TDBFJournal* journal : journals) {
    if (journal->FState == TJournalState::Broken) FailBroken(journal->FTableFile);
    if (journal->FState == TJournalState::Active) active.push_back(journal);
  }
  if (active.size() <= 1) {
    for (TDBFJournal* journal : journals) journal->Commit();
    return;
  }
  const std::string& first = active.front()->FTableFile;
  const std::string folder = Folder(first);
  for (TDBFJournal* journal : active) {
    if (Folder(journal->FTableFile) != folder) {
      throw Exception(Format("%s: a transaction commits the tables of one folder only",
                             ExtractFileName(journal->FTableFile)));
    }
  }
  const std::string superName = NewSuperName(first);
  const std::string superPath = folder + superName;
  bool superMade = false, named = false;
  try {
    // Every journal durable and every change written, before anything names
    // a super-journal.
    for (TDBFJournal* journal : active) journal->WriteHeldChanges();
    // The super-journal, durable with its name, before any journal names it.
    std::string bytes(kSuperMark);
    for (TDBFJournal* journal : active) bytes += ExtractFileName(journal->FName) + '\0';
    {
      TFd fd(FileOps().Open(superPath.c_str(), TFileOpenMode::CreateNew));
      if (fd.Get() < 0) FailFile(superPath, "Cannot create file");
      superMade = true;
      if (!WriteAllAt(fd.Get(), bytes.data(), bytes.size(), 0)) {
        FailFile(superPath, "Cannot write file");
      }
      if (FileOps().Sync(fd.Get()) != 0) FailFile(superPath, "Cannot flush file");
    }
    FlushFolderOf(first);
    named = true;
    // Each journal names it in an entry its header counts (a seal).
    for (TDBFJournal* journal : active) {
      journal->Append('S', 0, 0, superName);
      journal->MakeDurable();
    }
    for (TDBFJournal* journal : active) journal->FlushChangedFiles();
    // The commit point.
    if (FileOps().Remove(superPath.c_str()) != 0) FailFile(superPath, "Cannot delete file");
  } catch (...) {
    for (TDBFJournal* journal : active) journal->FState = TJournalState::Broken;
    // A super-journal no journal names yet goes; one they name stays for
    // their put-back, which needs it.
    if (superMade && !named) FileOps().Remove(superPath.c_str());
    throw;
  }
  for (TDBFJournal* journal : active) {
    journal->Detach();
    journal->FState = TJournalState::Unconfirmed;
  }
  // Journals that name a removed super-journal are removed by any opener:
  // they go only once that removal is durable.
  try {
    FlushFolderOf(first);
  } catch (const std::exception& e) {
    FailUnconfirmed(first, e.what());
  }
  std::string failure;
  for (TDBFJournal* journal : active) {
    try {
      journal->RemoveFile();
    } catch (const std::exception& e) {
      if (failure.empty()) failure = e.what();
    }
  }
  if (failure.empty()) {
    try {
      FlushFolderOf(first);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) FailUnconfirmed(first, failure);
  for (TDBFJournal* journal : active) journal->FState = TJournalState::Clean;
  for (TDBFJournal* journal : journals) journal->Detach();
}

}  // namespace vex
