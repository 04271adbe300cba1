// LiteVfs: the encrypting VFS (see LiteVfs.h for what a keyed file is held
// to). In order: the per-file codec state (TDbState, shared by a database
// and its journal) and the page and journal transforms over LiteCodec; key
// delivery (the private file control and the hot-journal key check); the I/O
// methods, which route every read and write of a keyed file through those
// transforms and pass an unkeyed file straight on; the VFS methods that wrap
// the default VFS's files; the entry points the key calls use. Pages that
// fail their checks give the engine's I/O error codes.
#include "LiteVfs.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ByteOrder.h"
#include "CRCryptoUtils.h"
#include "Exceptions.h"
#include "FileOps.h"
#include "Format.h"
#include "LiteCodec.h"
#include "Startup.h"
#include "SysUtils.h"

namespace vex {

namespace {

// The private file-control opcode of key delivery (far from the engine's own).
constexpr int kFcntlCodec = 0x56584b31;

constexpr char kMagic[] = "SQLite format 3";  // 16 bytes with its terminator
// The bytes of the database header reserved for expansion, always zero.
constexpr int kHeaderZerosAt = 72, kHeaderZerosEnd = 92;

const char* const SCodecWalRefused = "An encrypted database cannot use WAL journal mode";
const char* const SCodecUnknownCipher = "Unknown encryption algorithm: ";
const char* const SCodecNotAvailable = "Encryption is not available for this database";
const char* const SCodecNoRoom =
    "An encrypted connection writes no plain database file, and the pages of '%s' leave no room "
    "for its key: attach it again and give it a key of its own (sqlite3_key_v2) before its first "
    "write, or write the copy with VACUUM INTO";
const char* const SCodecPageSizeKept =
    "An encrypted database keeps its page size (%d) in VACUUM: write a copy at page size %d with "
    "VACUUM INTO (it opens with the same key), or set the page size back with PRAGMA "
    "page_size=%d";
const char* const SCodecTempFiles =
    "An encrypted connection keeps its temporary data in memory: PRAGMA %s is refused";
const char* const SCodecTempFilesBuilt =
    "This engine writes temporary data to files whatever is asked (SQLITE_TEMP_STORE=0), so it "
    "cannot keep an encrypted database's temporary data off the disk";

constexpr int kReserveUnknown = -1;

enum class TCodecAction { Key, RekeyBegin, RekeyCommit, RekeyAbort };

struct TDbState;

struct TCodecRequest {
  TCodecAction Action;
  const void* Key;
  int Length;
  const char* Error = nullptr;                // the refusal's text
  bool NeedsReserve = false;                  // the file must gain the codec trailer
  bool NothingToDo = false;                   // rekey between equal states (no key to none)
  std::shared_ptr<TDbState> State = nullptr;  // the file's state, for the entry points
};

// The codec state of one open database file, shared with its journal.
struct TDbState {
  std::string Path;
  sqlite3_file* Real = nullptr;
  TLiteCipher Cipher = TLiteCipher::AES256;
  std::shared_ptr<TLiteCodecKey> Current;  // key in force; journals use it
  std::shared_ptr<TLiteCodecKey> Pending;  // rekey: the key pages are written with
  bool Rekeying = false;
  int PageSize = 0;
  int Reserve = 0;  // kReserveUnknown: a new file whose page 1 is not written yet
  int KdfIterations = kKdfIterations;  // the database URI's kdf_iter
  // A connection's main database: the connection (set by its key calls) and
  // the text of the codec's last refusal of a write in its other files.
  sqlite3* Connection = nullptr;
  std::string Refusal;
  // A new file that took the key of its connection's main database.
  std::weak_ptr<TDbState> KeyedBy;
  // The connection the engine opened the file for (SQLITE_FCNTL_PDB).
  sqlite3* Db = nullptr;
  // The page size the connection's last "PRAGMA page_size=N" asked for (0:
  // none), which VACUUM gives the database; kept on the connection's main
  // database, or on the file itself where the connection has no keyed main.
  int NextPageSize = 0;

  bool Keyed() const { return Current != nullptr || Pending != nullptr; }
  TLiteCodecKey* WriteKey() const { return Rekeying ? Pending.get() : Current.get(); }
};

enum class TRole { Other, Db, Journal };

struct TLiteFile {
  sqlite3_file Base;
  sqlite3_file* Real;
  TRole Role;
  std::shared_ptr<TDbState>* State;  // database and journal files
  int Fd;                            // the descriptor the real open made, or -1
};

// The descriptor the operating system's VFS opened last on this thread.
thread_local int tOpenedFd = -1;

sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
TLiteFile* Lite(sqlite3_file* file) { return reinterpret_cast<TLiteFile*>(file); }
sqlite3_file* RealOf(sqlite3_file* file) { return Lite(file)->Real; }

int RawRead(sqlite3_file* real, void* buffer, int amount, sqlite3_int64 offset) {
  return real->pMethods->xRead(real, buffer, amount, offset);
}

sqlite3_int64 RawSize(sqlite3_file* real) {
  sqlite3_int64 size = 0;
  if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) return -1;
  return size;
}

int PageSizeOfHeader(const uint8_t* header) {
  const int value = ReadBE16(ByteSpan(header, 24), 16);
  return value == 1 ? 65536 : value;
}

bool ValidPageSize(int size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

// Learns page size and reserve from the stored header when not known yet.
void LearnGeometry(TDbState& state) {
  if (state.PageSize != 0) return;
  uint8_t header[24] = {};
  if (RawRead(state.Real, header, sizeof header, 0) != SQLITE_OK) return;
  if (ValidPageSize(PageSizeOfHeader(header))) {
    state.PageSize = PageSizeOfHeader(header);
    state.Reserve = header[20];
  }
}

std::shared_ptr<TDbState> MainDatabaseOf(sqlite3* db);

// Keeps the text of a refused write or file control for the connection's
// error message (LiteCodecTakeRefusal).
void Refuse(TDbState& state, std::string text) {
  auto main = MainDatabaseOf(state.Db);
  if (!main) main = state.KeyedBy.lock();
  TDbState& target = main ? *main : state;
  target.Refusal = std::move(text);
}

// The reserved bytes per page the engine lays out for a file whose page 1
// it has not written yet (a copy larger than the page cache writes other
// pages first): asked of the connection's schema whose file this is. 0 when
// no schema has it.
int EngineReserve(const TDbState& state, sqlite3_file* file) {
  if (state.Db == nullptr) return 0;
  for (int i = 0;; ++i) {
    const char* name = sqlite3_db_name(state.Db, i);
    if (name == nullptr) return 0;
    sqlite3_file* own = nullptr;
    if (sqlite3_file_control(state.Db, name, SQLITE_FCNTL_FILE_POINTER, &own) != SQLITE_OK ||
        own != file)
      continue;
    int reserve = -1;  // asks without setting
    sqlite3_file_control(state.Db, name, SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    return reserve;
  }
}

// A stored database page into the engine's plain page: true when it
// authenticates under one of the keys, or is plain while the old state is
// plain (a rekey from no key).
bool DecodeDbPage(TDbState& state, uint8_t* page, int size, uint64_t pgno) {
  const bool first = pgno == 1;
  const bool plainMagic = std::memcmp(page, kMagic, sizeof kMagic) == 0;
  if (first && page[20] < kTrailerSize) return !state.Current && plainMagic;
  const uint32_t id = TLiteCodecKey::StoredKeyId(page, size_t(size));
  TLiteCodecKey* key = nullptr;
  if (state.Current && state.Current->KeyId() == id)
    key = state.Current.get();
  else if (state.Pending && state.Pending->KeyId() == id)
    key = state.Pending.get();
  if (key == nullptr) {
    // Pages the rekey of the old state left plain read as they are.
    if (!state.Current || (state.Rekeying && !state.Pending)) return !first || plainMagic;
    return false;
  }
  if (!key->DecodePage(page, size_t(size), pgno, first)) return false;
  if (first) {
    // Ciphers of one key size derive the same MAC key from a password, so
    // a page of another such cipher authenticates and decrypts to noise: the
    // header's bytes that every database keeps zero tell it from the page.
    if (!std::all_of(page + kHeaderZerosAt, page + kHeaderZerosEnd,
                     [](uint8_t b) { return b == 0; }))
      return false;
    std::memcpy(page, kMagic, sizeof kMagic);
  }
  return true;
}

int DbRead(TLiteFile* file, void* buffer, int amount, sqlite3_int64 offset) {
  TDbState& state = **file->State;
  if (!state.Keyed()) return RawRead(file->Real, buffer, amount, offset);
  LearnGeometry(state);
  const int pageSize = state.PageSize;
  if (pageSize == 0) return RawRead(file->Real, buffer, amount, offset);
  const sqlite3_int64 pageIndex = offset / pageSize;
  const int within = int(offset % pageSize);
  if (within + amount > pageSize) return SQLITE_IOERR_READ;
  // A whole page is decoded in the engine's buffer; a part of one (the
  // engine's reads of the header) through a page of our own.
  const bool whole = amount == pageSize;
  std::vector<uint8_t> own(whole ? 0 : size_t(pageSize));
  uint8_t* page = whole ? static_cast<uint8_t*>(buffer) : own.data();
  int rc = RawRead(file->Real, page, pageSize, pageIndex * pageSize);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    std::memset(buffer, 0, size_t(amount));
    return rc;
  }
  if (rc != SQLITE_OK) return rc;
  if (!DecodeDbPage(state, page, pageSize, uint64_t(pageIndex) + 1)) {
    if (pageIndex != 0) return SQLITE_IOERR_READ;
    // Page 1 that does not authenticate: no database header at all, so the
    // engine reports "file is not a database".
    std::memset(page, 0, size_t(pageSize));
  }
  if (!whole) std::memcpy(buffer, page + within, size_t(amount));
  return SQLITE_OK;
}

int DbWrite(TLiteFile* file, const void* buffer, int amount, sqlite3_int64 offset) {
  TDbState& state = **file->State;
  if (!state.Keyed()) return file->Real->pMethods->xWrite(file->Real, buffer, amount, offset);
  if (!ValidPageSize(amount) || offset % amount != 0) return SQLITE_IOERR_WRITE;
  const bool first = offset == 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  // A page 1 that names another page size than it is written in: VACUUM
  // moving the database to a new page size, whose pages it writes cut to the
  // old size, so no page would carry its own trailer. Refused; the engine
  // rolls the transaction back from the journal (normally VACUUM is refused
  // before its first write, in CheckVacuumPageSize).
  if (first && PageSizeOfHeader(bytes) != amount) {
    Refuse(state, Format(SCodecPageSizeKept, {amount, PageSizeOfHeader(bytes), amount}));
    return SQLITE_IOERR_WRITE;
  }
  state.PageSize = amount;
  if (first)
    state.Reserve = bytes[20];
  else if (state.Reserve == kReserveUnknown)
    state.Reserve = EngineReserve(state, &file->Base);
  TLiteCodecKey* key = state.WriteKey();
  if (key == nullptr) return file->Real->pMethods->xWrite(file->Real, buffer, amount, offset);
  if (state.Reserve < kTrailerSize) {
    Refuse(state, Format(SCodecNoRoom, {state.Path}));
    return SQLITE_IOERR_WRITE;
  }
  std::vector<uint8_t> page(bytes, bytes + amount);
  if (first) std::copy(key->Salt().begin(), key->Salt().end(), page.begin());
  key->EncodePage(page.data(), page.size(), uint64_t(offset / amount) + 1, first);
  return file->Real->pMethods->xWrite(file->Real, page.data(), amount, offset);
}

// Page images of the rollback journal: pageSize bytes at 4 + k * (pageSize + 8)
// after a sector-aligned segment start, so never at a multiple of 8 (headers
// are).
bool IsJournalImage(const TDbState& state, int amount, sqlite3_int64 offset) {
  return state.PageSize != 0 && amount == state.PageSize && offset % 8 == 4;
}

// Journal headers: written whole, as at least the smallest sector (512 bytes),
// at a multiple of the sector size; every other write is smaller or unaligned.
constexpr int kMinSector = 512;

bool IsJournalHeader(int amount, sqlite3_int64 offset) {
  return amount >= kMinSector && offset % kMinSector == 0;
}

// Whether the journal's first header lets this connection play it back: a
// journal written under a key only for that key, an untagged one only without
// a key. Checked whenever the engine reads the journal's start, which it does
// before it plays back a hot journal (and before it truncates the database to
// the journal's size), so a wrong key, or none, leaves file and journal as
// they are (LiteCodecCrash.RecoversWithTheKeyInForceAndNoOtherTouchesIt).
int CheckJournalOwner(const TDbState& state, sqlite3_file* journal) {
  uint8_t header[kJournalTagEnd] = {};
  if (RawRead(journal, header, sizeof header, 0) != SQLITE_OK) return SQLITE_OK;
  if (std::all_of(header, header + 8, [](uint8_t b) { return b == 0; })) return SQLITE_OK;
  const TByteSpan bytes = ByteSpan(header, sizeof header);
  const bool tagged = ReadBE32(bytes, kJournalTagAt) == kJournalTag;
  if (!state.Current) return tagged ? SQLITE_NOTADB : SQLITE_OK;
  if (!tagged || ReadBE32(bytes, kJournalKeyIdAt) != state.Current->KeyId()) return SQLITE_NOTADB;
  return SQLITE_OK;
}

int JournalRead(TLiteFile* file, void* buffer, int amount, sqlite3_int64 offset) {
  TDbState& state = **file->State;
  if (offset == 0) {
    const int owner = CheckJournalOwner(state, file->Real);
    if (owner != SQLITE_OK) return owner;
  }
  int rc = RawRead(file->Real, buffer, amount, offset);
  if (rc != SQLITE_OK || !state.Current || !IsJournalImage(state, amount, offset)) return rc;
  // A record that does not authenticate must not read as the journal's end:
  // the engine would then delete a journal it still needs.
  if (!state.Current->DecodePage(static_cast<uint8_t*>(buffer), size_t(amount),
                                 kJournalPosition + uint64_t(offset), false))
    return SQLITE_IOERR_READ;
  return SQLITE_OK;
}

int JournalWrite(TLiteFile* file, const void* buffer, int amount, sqlite3_int64 offset) {
  TDbState& state = **file->State;
  const bool image = IsJournalImage(state, amount, offset);
  if (!state.Current || (!image && !IsJournalHeader(amount, offset)))
    return file->Real->pMethods->xWrite(file->Real, buffer, amount, offset);
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  std::vector<uint8_t> copy(bytes, bytes + amount);
  if (image) {
    state.Current->EncodePage(copy.data(), copy.size(), kJournalPosition + uint64_t(offset), false);
  } else if (std::all_of(copy.begin() + kJournalTagAt, copy.begin() + kJournalTagEnd,
                         [](uint8_t b) { return b == 0; })) {
    // The tag goes only where the engine left its zero padding.
    const TByteSpan header = ByteSpan(copy.data(), copy.size());
    WriteBE32(header, kJournalTagAt, kJournalTag);
    WriteBE32(header, kJournalKeyIdAt, state.Current->KeyId());
    const TSalt& salt = state.Current->Salt();
    std::copy(salt.begin(), salt.end(), copy.begin() + kJournalSaltAt);
  }
  return file->Real->pMethods->xWrite(file->Real, copy.data(), amount, offset);
}

// ---------------------------------------------------------------------------
// Key delivery

std::shared_ptr<TLiteCodecKey> MakeKey(const TDbState& state, const TCodecRequest& request,
                                       const TSalt& salt) {
  return std::make_shared<TLiteCodecKey>(
      state.Cipher,
      std::span<const uint8_t>(static_cast<const uint8_t*>(request.Key), size_t(request.Length)),
      salt, state.KdfIterations);
}

TSalt NewSalt() {
  TSalt salt{};
  SystemRandomBytes(salt.data(), salt.size());
  return salt;
}

// The salt in the header of the database's hot journal when that journal was
// written under a key; false for none, an untagged journal or a cold one.
bool SaltOfHotJournal(const TDbState& state, TSalt& salt) {
  const std::string path = state.Path + "-journal";
  const int fd = FileOps().Open(path.c_str(), TFileOpenMode::Read);
  if (fd < 0) return false;
  uint8_t header[kJournalTagEnd] = {};
  const int64_t got = FileOps().ReadAt(fd, header, sizeof header, 0);
  FileOps().Close(fd);
  if (got != int64_t(sizeof header)) return false;
  if (std::all_of(header, header + 8, [](uint8_t b) { return b == 0; })) return false;
  if (ReadBE32(ByteSpan(header, sizeof header), kJournalTagAt) != kJournalTag) return false;
  std::copy_n(header + kJournalSaltAt, salt.size(), salt.begin());
  return true;
}

int SetKey(TDbState& state, TCodecRequest& request) {
  state.Pending.reset();
  state.Rekeying = false;
  if (request.Length <= 0) {
    state.Current.reset();
    return SQLITE_OK;
  }
  const sqlite3_int64 size = RawSize(state.Real);
  if (size < 0) return SQLITE_IOERR_FSTAT;
  if (size == 0) {
    state.Current = MakeKey(state, request, NewSalt());
    state.PageSize = 0;
    state.Reserve = kTrailerSize;
    request.NeedsReserve = true;
    return SQLITE_OK;
  }
  uint8_t header[24] = {};
  const int rc = RawRead(state.Real, header, sizeof header, 0);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  if (header[18] == 2 || header[19] == 2) {
    request.Error = SCodecWalRefused;
    return SQLITE_ERROR;
  }
  // A plain file keeps its header; its page 1 then fails to authenticate.
  // Unless a rekey to no key was interrupted after writing page 1 plain: the
  // old key's salt is then in the hot journal that restores page 1
  // (LiteCodecCrash.RecoversWithTheKeyInForceAndNoOtherTouchesIt/RekeyToNoKey).
  TSalt salt{};
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0)
    std::copy_n(header, salt.size(), salt.begin());
  else if (!SaltOfHotJournal(state, salt))
    salt = NewSalt();
  state.Current = MakeKey(state, request, salt);
  state.PageSize = ValidPageSize(PageSizeOfHeader(header)) ? PageSizeOfHeader(header) : 0;
  state.Reserve = header[20];
  return SQLITE_OK;
}

int HandleCodec(TDbState& state, TCodecRequest& request) {
  switch (request.Action) {
    case TCodecAction::Key:
      return SetKey(state, request);
    case TCodecAction::RekeyBegin:
      if (RawSize(state.Real) == 0) {
        request.NothingToDo = true;
        return SetKey(state, request);
      }
      if (request.Length <= 0) {
        request.NothingToDo = !state.Current;
        state.Pending.reset();
        state.Rekeying = state.Current != nullptr;
        return SQLITE_OK;
      }
      // The salt stays; a plain file draws its first one.
      state.Pending = MakeKey(state, request, state.Current ? state.Current->Salt() : NewSalt());
      state.Rekeying = true;
      state.Reserve = std::max(state.Reserve, kTrailerSize);
      request.NeedsReserve = true;
      return SQLITE_OK;
    case TCodecAction::RekeyCommit:
      state.Current = state.Pending;
      state.Pending.reset();
      state.Rekeying = false;
      return SQLITE_OK;
    case TCodecAction::RekeyAbort:
      state.Pending.reset();
      state.Rekeying = false;
      return SQLITE_OK;
  }
  return SQLITE_MISUSE;
}

// Whether a file of the connection is keyed: its own key, or its
// connection's main database's.
bool ConnectionKeyed(const TDbState& state) {
  if (state.Keyed()) return true;
  const auto main = MainDatabaseOf(state.Db);
  return main && main->Keyed();
}

// A pragma's number as the engine reads it: an optional sign, then decimal
// digits or "0x" and hexadecimal ones, up to the first other character; 0
// for none or one out of range.
int PragmaNumber(const char* text) {
  const std::string_view value(text);
  size_t at = 0;
  bool negative = false;
  if (at < value.size() && (value[at] == '-' || value[at] == '+')) negative = value[at++] == '-';
  int base = 10;
  if (value.substr(at, 2) == "0x" || value.substr(at, 2) == "0X") {
    base = 16;
    at += 2;
  }
  int64_t number = 0;
  for (; at < value.size(); ++at) {
    const char c = char(std::tolower(static_cast<unsigned char>(value[at])));
    const int digit = c >= '0' && c <= '9'                 ? c - '0'
                      : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                           : -1;
    if (digit < 0) break;
    number = number * base + digit;
    if (number > std::numeric_limits<int>::max()) return 0;
  }
  return int(negative ? -number : number);
}

// Whether the pragma would let the engine put temporary data in files:
// temp_store other than MEMORY (read as the engine reads it: a first digit,
// FILE, MEMORY, anything else the built-in default) or a temporary folder.
// A keyed connection keeps its temporary data in memory (the key calls set
// temp_store=MEMORY), where no temporary file holds its rows in plain.
bool MovesTemporaryDataToFiles(const char* name, const char* value) {
  if (value == nullptr) return false;
  if (SameText(name, "temp_store_directory")) return true;
  if (!SameText(name, "temp_store")) return false;
  const bool memory =
      (value[0] >= '0' && value[0] <= '2') ? value[0] == '2' : SameText(value, "memory");
  return !memory;
}

// The state that keeps the connection's page size request: its main
// database's when that is keyed, else the file's own.
TDbState& PageSizeHolder(TDbState& state, std::shared_ptr<TDbState>& main) {
  main = MainDatabaseOf(state.Db);
  return main ? *main : state;
}

// SQLITE_FCNTL_OVERWRITE: VACUUM is about to copy its rebuilt database over
// the file, at the page size "PRAGMA page_size" last asked for. The engine
// would write the new pages cut to the old page size, where no page could
// carry its trailer; so a keyed file keeps its page size, and a VACUUM that
// would change it is refused here, before the engine writes anything.
int CheckVacuumPageSize(TDbState& state) {
  if (!state.Keyed()) return SQLITE_NOTFOUND;
  LearnGeometry(state);
  std::shared_ptr<TDbState> main;
  int next = PageSizeHolder(state, main).NextPageSize;
  if (!ValidPageSize(next) || state.PageSize == 0) return SQLITE_NOTFOUND;
  // The engine takes 1024 for 512 when a page reserves more than 32 bytes.
  if (next == 512 && state.Reserve > 32) next = 1024;
  if (next == state.PageSize) return SQLITE_NOTFOUND;
  Refuse(state, Format(SCodecPageSizeKept, {state.PageSize, next, state.PageSize}));
  return SQLITE_ERROR;
}

// SQLITE_FCNTL_PRAGMA: a[1] the pragma's name, a[2] its value or null; a[0]
// receives a result or an error text.
int HandlePragma(TDbState& state, char** a) {
  if (SameText(a[1], "encryption")) {
    if (a[2] == nullptr) return SQLITE_NOTFOUND;
    TLiteCipher cipher;
    if (!LiteCipherByName(a[2], cipher)) {
      a[0] = sqlite3_mprintf("%s%s", SCodecUnknownCipher, a[2]);
      return SQLITE_ERROR;
    }
    state.Cipher = cipher;
    return SQLITE_OK;
  }
  if (state.Keyed() && SameText(a[1], "journal_mode") && a[2] != nullptr && SameText(a[2], "wal")) {
    a[0] = sqlite3_mprintf("%s", SCodecWalRefused);
    return SQLITE_ERROR;
  }
  if (a[2] == nullptr) return SQLITE_NOTFOUND;
  if (SameText(a[1], "page_size")) {
    // The engine keeps the request for the connection's next VACUUM.
    std::shared_ptr<TDbState> main;
    PageSizeHolder(state, main).NextPageSize = PragmaNumber(a[2]);
    return SQLITE_NOTFOUND;
  }
  if (MovesTemporaryDataToFiles(a[1], a[2]) && ConnectionKeyed(state)) {
    a[0] = sqlite3_mprintf(SCodecTempFiles, a[1]);
    return SQLITE_ERROR;
  }
  return SQLITE_NOTFOUND;
}

// ---------------------------------------------------------------------------
// Keys of a connection's new files
//
// Every database file the engine writes for a keyed connection is keyed with
// that connection's cipher and key: the engine names the connection of each
// database file it opens (SQLITE_FCNTL_PDB, right after the open), and a new
// (empty) file of a connection whose main database is keyed takes that key,
// salt included, so the same key and cipher open it. VACUUM INTO gives the
// copy the main database's reserved bytes, so its pages carry their trailers;
// a new file that ATTACH opens has no reserve unless it is keyed by itself,
// and its first write is refused (SCodecNoRoom). An existing file keeps its
// own state: a plain one stays plain, a keyed one needs its own key.

std::mutex gMainsLock;
std::map<sqlite3*, std::weak_ptr<TDbState>> gMains;  // connection -> its main database

void NoteMainDatabase(sqlite3* db, const std::shared_ptr<TDbState>& state) {
  if (!state) return;
  const std::lock_guard<std::mutex> lock(gMainsLock);
  state->Connection = db;
  gMains[db] = state;
}

void ForgetMainDatabase(const TDbState& state) {
  if (state.Connection == nullptr) return;
  const std::lock_guard<std::mutex> lock(gMainsLock);
  const auto found = gMains.find(state.Connection);
  if (found == gMains.end()) return;
  const auto main = found->second.lock();
  if (!main || main.get() == &state) gMains.erase(found);
}

std::shared_ptr<TDbState> MainDatabaseOf(sqlite3* db) {
  const std::lock_guard<std::mutex> lock(gMainsLock);
  const auto found = gMains.find(db);
  return found == gMains.end() ? nullptr : found->second.lock();
}

void TakeConnectionKey(TDbState& state, sqlite3* db) {
  state.Db = db;
  if (state.Keyed() || db == nullptr) return;
  const auto main = MainDatabaseOf(db);
  if (!main || main.get() == &state || !main->Current || main->Rekeying) return;
  if (RawSize(state.Real) != 0) return;
  state.Cipher = main->Cipher;
  state.KdfIterations = main->KdfIterations;
  state.Current = main->Current;
  state.PageSize = 0;
  state.Reserve = kReserveUnknown;
  state.KeyedBy = main;
}

// ---------------------------------------------------------------------------
// I/O methods

int LiteClose(sqlite3_file* file) {
  TLiteFile* lite = Lite(file);
  const int rc = lite->Real->pMethods->xClose(lite->Real);
  if (lite->Role == TRole::Db) ForgetMainDatabase(**lite->State);
  delete lite->State;
  lite->State = nullptr;
  return rc;
}

int LiteRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  TLiteFile* lite = Lite(file);
  try {
    switch (lite->Role) {
      case TRole::Db:
        return DbRead(lite, buffer, amount, offset);
      case TRole::Journal:
        return JournalRead(lite, buffer, amount, offset);
      case TRole::Other:
        break;
    }
  } catch (...) {
    return SQLITE_IOERR_READ;
  }
  return RawRead(lite->Real, buffer, amount, offset);
}

int LiteWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  TLiteFile* lite = Lite(file);
  int rc;
  try {
    switch (lite->Role) {
      case TRole::Db:
        rc = DbWrite(lite, buffer, amount, offset);
        break;
      case TRole::Journal:
        rc = JournalWrite(lite, buffer, amount, offset);
        break;
      default:
        rc = lite->Real->pMethods->xWrite(lite->Real, buffer, amount, offset);
        break;
    }
  } catch (...) {
    return SQLITE_IOERR_WRITE;
  }
  return rc;
}

int LiteTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return RealOf(f)->pMethods->xTruncate(RealOf(f), size);
}
// Whether a table of file operations other than the system's is in force
// (a test's double), which then sees every flush the engine makes.
bool FileOpsReplaced() { return &FileOps() != &PosixFileOps(); }

// The engine's own flush (fdatasync or fsync, and the folder's after a new
// journal) does the work; a double in force sees the file's flush first, as
// the disk does.
int LiteSync(sqlite3_file* f, int flags) {
  const int fd = Lite(f)->Fd;
  if (fd >= 0 && FileOpsReplaced() && FileOps().Sync(fd) != 0) return SQLITE_IOERR_FSYNC;
  return RealOf(f)->pMethods->xSync(RealOf(f), flags);
}
int LiteFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return RealOf(f)->pMethods->xFileSize(RealOf(f), size);
}
int LiteLock(sqlite3_file* f, int level) { return RealOf(f)->pMethods->xLock(RealOf(f), level); }
int LiteUnlock(sqlite3_file* f, int level) {
  return RealOf(f)->pMethods->xUnlock(RealOf(f), level);
}
int LiteCheckReservedLock(sqlite3_file* f, int* out) {
  return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), out);
}

int LiteFileControl(sqlite3_file* file, int op, void* arg) {
  TLiteFile* lite = Lite(file);
  if (lite->Role == TRole::Db) {
    TDbState& state = **lite->State;
    try {
      if (op == kFcntlCodec) {
        auto& request = *static_cast<TCodecRequest*>(arg);
        request.State = *lite->State;
        return HandleCodec(state, request);
      }
      if (op == SQLITE_FCNTL_PDB) TakeConnectionKey(state, *static_cast<sqlite3**>(arg));
      if (op == SQLITE_FCNTL_OVERWRITE) {
        const int rc = CheckVacuumPageSize(state);
        if (rc != SQLITE_NOTFOUND) return rc;
      }
      if (op == SQLITE_FCNTL_PRAGMA) {
        const int rc = HandlePragma(state, static_cast<char**>(arg));
        if (rc != SQLITE_NOTFOUND) return rc;
      }
    } catch (const std::exception&) {
      return SQLITE_ERROR;
    }
    if (op == SQLITE_FCNTL_MMAP_SIZE && state.Keyed()) *static_cast<sqlite3_int64*>(arg) = 0;
  } else if (op == kFcntlCodec) {
    return SQLITE_NOTFOUND;
  }
  return lite->Real->pMethods->xFileControl(lite->Real, op, arg);
}

int LiteSectorSize(sqlite3_file* f) { return RealOf(f)->pMethods->xSectorSize(RealOf(f)); }
int LiteDeviceCharacteristics(sqlite3_file* f) {
  return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f));
}
int LiteShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return RealOf(f)->pMethods->xShmMap(RealOf(f), page, size, extend, out);
}
int LiteShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return RealOf(f)->pMethods->xShmLock(RealOf(f), offset, n, flags);
}
void LiteShmBarrier(sqlite3_file* f) { RealOf(f)->pMethods->xShmBarrier(RealOf(f)); }
int LiteShmUnmap(sqlite3_file* f, int deleteFlag) {
  return RealOf(f)->pMethods->xShmUnmap(RealOf(f), deleteFlag);
}

// A keyed file is never mapped: the engine would read the stored bytes.
int LiteFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  TLiteFile* lite = Lite(file);
  if (lite->Role == TRole::Db && (*lite->State)->Keyed()) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return lite->Real->pMethods->xFetch(lite->Real, offset, amount, out);
}
int LiteUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return RealOf(f)->pMethods->xUnfetch(RealOf(f), offset, p);
}

const sqlite3_io_methods kIoMethods = {
    3,
    LiteClose,
    LiteRead,
    LiteWrite,
    LiteTruncate,
    LiteSync,
    LiteFileSize,
    LiteLock,
    LiteUnlock,
    LiteCheckReservedLock,
    LiteFileControl,
    LiteSectorSize,
    LiteDeviceCharacteristics,
    LiteShmMap,
    LiteShmLock,
    LiteShmBarrier,
    LiteShmUnmap,
    LiteFetch,
    LiteUnfetch,
};

// ---------------------------------------------------------------------------
// VFS methods

int VfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  TLiteFile* lite = Lite(file);
  lite->Real = reinterpret_cast<sqlite3_file*>(lite + 1);
  lite->Role = TRole::Other;
  lite->State = nullptr;
  lite->Base.pMethods = nullptr;
  tOpenedFd = -1;
  const int rc = RealVfs(vfs)->xOpen(RealVfs(vfs), name, lite->Real, flags, outFlags);
  lite->Fd = tOpenedFd;
  if (rc != SQLITE_OK || lite->Real->pMethods == nullptr) return rc;
  try {
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr) {
      auto state = std::make_shared<TDbState>();
      state->Path = name;
      const sqlite3_int64 iterations = sqlite3_uri_int64(name, "kdf_iter", kKdfIterations);
      if (iterations >= 1 && iterations <= std::numeric_limits<int>::max())
        state->KdfIterations = int(iterations);
      state->Real = lite->Real;
      lite->State = new std::shared_ptr<TDbState>(state);
      lite->Role = TRole::Db;
    } else if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 && name != nullptr) {
      // The engine names the journal of exactly one open database file: the
      // journal shares that connection's keys, never another's on the same path.
      sqlite3_file* db = sqlite3_database_file_object(name);
      if (db != nullptr && db->pMethods == &kIoMethods && Lite(db)->Role == TRole::Db) {
        lite->State = new std::shared_ptr<TDbState>(*Lite(db)->State);
        lite->Role = TRole::Journal;
      }
    }
  } catch (...) {
    lite->Real->pMethods->xClose(lite->Real);
    return SQLITE_NOMEM;
  }
  lite->Base.pMethods = &kIoMethods;
  return SQLITE_OK;
}

int VfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return RealVfs(vfs)->xAccess(RealVfs(vfs), name, flags, out);
}

int VfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return RealVfs(vfs)->xDelete(RealVfs(vfs), name, syncDir);
}
int VfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return RealVfs(vfs)->xFullPathname(RealVfs(vfs), name, size, out);
}
void* VfsDlOpen(sqlite3_vfs* vfs, const char* name) {
  return RealVfs(vfs)->xDlOpen(RealVfs(vfs), name);
}
void VfsDlError(sqlite3_vfs* vfs, int size, char* out) {
  RealVfs(vfs)->xDlError(RealVfs(vfs), size, out);
}
void (*VfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return RealVfs(vfs)->xDlSym(RealVfs(vfs), handle, symbol);
}
void VfsDlClose(sqlite3_vfs* vfs, void* handle) { RealVfs(vfs)->xDlClose(RealVfs(vfs), handle); }
int VfsRandomness(sqlite3_vfs* vfs, int size, char* out) {
  return RealVfs(vfs)->xRandomness(RealVfs(vfs), size, out);
}
int VfsSleep(sqlite3_vfs* vfs, int micro) { return RealVfs(vfs)->xSleep(RealVfs(vfs), micro); }
int VfsCurrentTime(sqlite3_vfs* vfs, double* out) {
  return RealVfs(vfs)->xCurrentTime(RealVfs(vfs), out);
}
int VfsGetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return RealVfs(vfs)->xGetLastError(RealVfs(vfs), size, out);
}
int VfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return RealVfs(vfs)->xCurrentTimeInt64(RealVfs(vfs), out);
}
int VfsSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return RealVfs(vfs)->xSetSystemCall(RealVfs(vfs), name, call);
}
sqlite3_syscall_ptr VfsGetSystemCall(sqlite3_vfs* vfs, const char* name) {
  return RealVfs(vfs)->xGetSystemCall(RealVfs(vfs), name);
}
const char* VfsNextSystemCall(sqlite3_vfs* vfs, const char* name) {
  return RealVfs(vfs)->xNextSystemCall(RealVfs(vfs), name);
}

std::once_flag gRegisterOnce;
sqlite3_vfs gVfs;

// The write calls of the operating system's VFS, routed through the file
// operations.
ssize_t OsWrite(int fd, const void* buffer, size_t count) {
  return ssize_t(FileOps().Write(fd, buffer, count));
}
ssize_t OsPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return ssize_t(FileOps().WriteAt(fd, buffer, count, int64_t(offset)));
}

// Removals of journals go through the file operations too; so does the
// flush of their folder where a double is in force (the engine flushes it
// right after it opens it). The descriptor each open makes is kept for the
// file's flushes (LiteSync).
using TOsOpen = int (*)(const char*, int, int);
using TOsOpenDirectory = int (*)(const char*, int*);
TOsOpen gOsOpen = nullptr;
TOsOpenDirectory gOsOpenDirectory = nullptr;

int OsOpen(const char* path, int flags, int mode) {
  const int fd = gOsOpen(path, flags, mode);
  tOpenedFd = fd;
  return fd;
}
int OsUnlink(const char* path) { return FileOps().Remove(path); }
int OsOpenDirectory(const char* path, int* fd) {
  const int rc = gOsOpenDirectory(path, fd);
  if (rc == SQLITE_OK && FileOpsReplaced()) FileOps().Sync(*fd);
  return rc;
}

void RouteWrites(sqlite3_vfs* real) {
  if (real->iVersion < 3 || real->xSetSystemCall == nullptr) return;
  real->xSetSystemCall(real, "write", reinterpret_cast<sqlite3_syscall_ptr>(&OsWrite));
  for (const char* call : {"pwrite", "pwrite64"})
    real->xSetSystemCall(real, call, reinterpret_cast<sqlite3_syscall_ptr>(&OsPwrite));
  real->xSetSystemCall(real, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(&OsUnlink));
  gOsOpen = reinterpret_cast<TOsOpen>(real->xGetSystemCall(real, "open"));
  if (gOsOpen != nullptr)
    real->xSetSystemCall(real, "open", reinterpret_cast<sqlite3_syscall_ptr>(&OsOpen));
  gOsOpenDirectory =
      reinterpret_cast<TOsOpenDirectory>(real->xGetSystemCall(real, "openDirectory"));
  if (gOsOpenDirectory != nullptr)
    real->xSetSystemCall(real, "openDirectory",
                         reinterpret_cast<sqlite3_syscall_ptr>(&OsOpenDirectory));
}

void InitializeUnit() { RegisterLiteVfs(); }

TUnitRegistrar gRegistrar(460, "LiteVfs", &InitializeUnit);

// ---------------------------------------------------------------------------
// Entry points

int SendCodec(sqlite3* db, const char* dbName, TCodecRequest& request) {
  const int rc =
      sqlite3_file_control(db, dbName != nullptr ? dbName : "main", kFcntlCodec, &request);
  if (dbName == nullptr || SameText(dbName, "main")) NoteMainDatabase(db, request.State);
  request.State.reset();
  if (request.Error != nullptr) throw Exception(request.Error);
  return rc;
}

int SetReserve(sqlite3* db, const char* dbName) {
  int reserve = kTrailerSize;
  sqlite3_file_control(db, dbName != nullptr ? dbName : "main", SQLITE_FCNTL_RESERVE_BYTES,
                       &reserve);
  return SQLITE_OK;
}

// The authorizer of a keyed connection: it sees every pragma at its
// preparing, whatever schema it names, the temp schema included (kept in
// memory, no file of the VFS hears that schema's pragmas). Refuses the
// pragmas that would move temporary data to files, and notes a page size
// request for VACUUM (CheckVacuumPageSize). A program that installs an
// authorizer of its own replaces it: the file controls still refuse the
// pragmas that name a file's schema or none, and the page 1 check refuses
// a VACUUM that would change the page size.
int CodecAuthorizer(void* data, int action, const char* name, const char* value, const char*,
                    const char*) {
  if (action != SQLITE_PRAGMA) return SQLITE_OK;
  auto* db = static_cast<sqlite3*>(data);
  const auto main = MainDatabaseOf(db);
  if (MovesTemporaryDataToFiles(name, value)) {
    if (main) main->Refusal = Format(SCodecTempFiles, {std::string(name)});
    return SQLITE_DENY;
  }
  if (main && value != nullptr && SameText(name, "page_size"))
    main->NextPageSize = PragmaNumber(value);
  return SQLITE_OK;
}

// A keyed connection's temporary data stays in memory.
int KeepTempInMemory(sqlite3* db) {
  const int rc = sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_set_authorizer(db, &CodecAuthorizer, db);
}

}  // namespace

void RegisterLiteVfs() {
  std::call_once(gRegisterOnce, [] {
    // Nothing here reads the engine's memory statistics (used bytes, high
    // water marks, the soft heap limit); kept, they take a global mutex
    // around every engine allocation. Refused, harmlessly, when the host
    // started the engine first.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    RouteWrites(real);
    gVfs = sqlite3_vfs{};
    gVfs.iVersion = std::min(real->iVersion, 3);
    gVfs.szOsFile = int(sizeof(TLiteFile)) + real->szOsFile;
    gVfs.mxPathname = real->mxPathname;
    gVfs.zName = kLiteVfsName;
    gVfs.pAppData = real;
    gVfs.xOpen = VfsOpen;
    gVfs.xDelete = VfsDelete;
    gVfs.xAccess = VfsAccess;
    gVfs.xFullPathname = VfsFullPathname;
    gVfs.xDlOpen = VfsDlOpen;
    gVfs.xDlError = VfsDlError;
    gVfs.xDlSym = VfsDlSym;
    gVfs.xDlClose = VfsDlClose;
    gVfs.xRandomness = VfsRandomness;
    gVfs.xSleep = VfsSleep;
    gVfs.xCurrentTime = VfsCurrentTime;
    gVfs.xGetLastError = VfsGetLastError;
    gVfs.xCurrentTimeInt64 = VfsCurrentTimeInt64;
    gVfs.xSetSystemCall = VfsSetSystemCall;
    gVfs.xGetSystemCall = VfsGetSystemCall;
    gVfs.xNextSystemCall = VfsNextSystemCall;
    sqlite3_vfs_register(&gVfs, 1);
  });
}

int LiteCodecKeyV2(sqlite3* db, const char* dbName, const void* key, int keyLength) {
  // An engine built to write temporary data to files whatever the pragma
  // says would put a keyed database's rows on the disk in plain.
  if (keyLength > 0 && sqlite3_compileoption_used("TEMP_STORE=0"))
    throw Exception(SCodecTempFilesBuilt);
  TCodecRequest request{TCodecAction::Key, key, keyLength};
  int rc = SendCodec(db, dbName, request);
  if (rc == SQLITE_NOTFOUND) {
    // A database without a file of ours (in memory) never reaches the disk.
    if (sqlite3_db_filename(db, dbName != nullptr ? dbName : "main") == nullptr ||
        *sqlite3_db_filename(db, dbName != nullptr ? dbName : "main") == 0)
      return SQLITE_OK;
    throw Exception(SCodecNotAvailable);
  }
  if (rc != SQLITE_OK) return rc;
  if (request.NeedsReserve) SetReserve(db, dbName);
  if (keyLength > 0) rc = KeepTempInMemory(db);
  return rc;
}

int LiteCodecKey(sqlite3* db, const void* key, int keyLength) {
  return LiteCodecKeyV2(db, nullptr, key, keyLength);
}

int LiteCodecRekeyV2(sqlite3* db, const char* dbName, const void* key, int keyLength) {
  TCodecRequest begin{TCodecAction::RekeyBegin, key, keyLength};
  int rc = SendCodec(db, dbName, begin);
  if (rc == SQLITE_NOTFOUND) return LiteCodecKeyV2(db, dbName, key, keyLength);
  if (rc != SQLITE_OK) return rc;
  if (begin.NeedsReserve) SetReserve(db, dbName);
  if (begin.NothingToDo) return keyLength > 0 ? KeepTempInMemory(db) : SQLITE_OK;
  if (keyLength > 0) rc = KeepTempInMemory(db);
  if (rc == SQLITE_OK) {
    const std::string vacuum =
        dbName != nullptr ? std::string("VACUUM \"") + dbName + "\"" : std::string("VACUUM");
    rc = sqlite3_exec(db, vacuum.c_str(), nullptr, nullptr, nullptr);
  }
  TCodecRequest end{rc == SQLITE_OK ? TCodecAction::RekeyCommit : TCodecAction::RekeyAbort, nullptr,
                    0};
  SendCodec(db, dbName, end);
  return rc;
}

int LiteCodecRekey(sqlite3* db, const void* key, int keyLength) {
  return LiteCodecRekeyV2(db, nullptr, key, keyLength);
}

std::string LiteCodecTakeRefusal(sqlite3* db) {
  const auto main = MainDatabaseOf(db);
  return main ? std::exchange(main->Refusal, {}) : std::string();
}

}  // namespace vex
