// The page reader of encrypted engine databases. The first byte picks a cipher
// and a page size, the second how the rest is used:
//  - as a stored page plus its trailer, given to the codec's page decode
//    directly: a page that does not authenticate is refused and left as it
//    was; the same bytes encoded under the key decode back to themselves;
//  - as a database file, plain pages encrypted under the key the way the VFS
//    writes them (or stored as they are), then opened with the key through
//    the engine and read whole: the engine may refuse it only with its own
//    answers (not a database, corrupt, I/O error), never with a crash.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "FuzzSupport.h"
#include "LiteCodec.h"
#include "LiteVfs.h"

using vex::fuzz::FuzzCheck;

namespace {

const vex::TLiteCipher kCiphers[] = {vex::TLiteCipher::TripleDES, vex::TLiteCipher::Blowfish,
                                     vex::TLiteCipher::AES128,    vex::TLiteCipher::AES192,
                                     vex::TLiteCipher::AES256,    vex::TLiteCipher::Cast128,
                                     vex::TLiteCipher::RC4};
const char* const kCipherNames[] = {"TripleDES", "Blowfish", "AES128", "AES192",
                                    "AES256",    "Cast128",  "RC4"};
constexpr size_t kCipherCount = sizeof kCiphers / sizeof kCiphers[0];
const char kPassword[] = "fuzz-key";
// Keys are derived with one iteration: the count takes no part in what the
// reader does with a page, and every input derives its keys anew.
constexpr int kFuzzKdfIterations = 1;
const vex::TSalt kSalt = {0x5a, 0x11, 0x7e, 0x03, 0x9c, 0x42, 0xd0, 0x6b,
                          0x27, 0xee, 0x81, 0x14, 0x3f, 0xa9, 0x50, 0xc6};

std::span<const uint8_t> Password() {
  return {reinterpret_cast<const uint8_t*>(kPassword), sizeof kPassword - 1};
}

// The database file of this process: every input overwrites it.
const std::string& FilePath() {
  static const std::string path = "/tmp/vex-fuzz-lite-codec-" + std::to_string(getpid()) + ".db";
  return path;
}

void WriteFile(const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(FilePath().c_str(), "wb");
  FuzzCheck(file != nullptr, "temporary file opens");
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  std::remove((FilePath() + "-journal").c_str());
}

// The engine's refusals of a damaged or foreign file.
bool Documented(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
    case SQLITE_ERROR:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
    case SQLITE_BUSY:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

// Runs a statement to its end; its rows are read and dropped.
int Run(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) sqlite3_column_bytes(stmt, i);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void CheckPage(vex::TLiteCipher cipher, std::vector<uint8_t> page, uint64_t position, bool first) {
  vex::TLiteCodecKey key(cipher, Password(), kSalt, kFuzzKdfIterations);
  const std::vector<uint8_t> stored = page;
  if (!key.DecodePage(page.data(), page.size(), position, first))
    FuzzCheck(page == stored, "a refused page stays as it was");
  if (page.size() <= size_t(vex::kTrailerSize) + vex::kPlainHeaderEnd) return;
  // The same bytes as a plain page: encoded, they decode back to themselves
  // at their own position only.
  page = stored;
  key.EncodePage(page.data(), page.size(), position, first);
  std::vector<uint8_t> moved = page;
  FuzzCheck(!key.DecodePage(moved.data(), moved.size(), position + 1, first),
            "a page moved elsewhere does not authenticate");
  FuzzCheck(key.DecodePage(page.data(), page.size(), position, first), "an encoded page decodes");
  const size_t trailer = page.size() - vex::kTrailerSize;
  FuzzCheck(std::equal(page.begin(), page.begin() + trailer, stored.begin()),
            "a decoded page is the plain page");
  FuzzCheck(std::all_of(page.begin() + trailer, page.end(), [](uint8_t b) { return b == 0; }),
            "a decoded trailer is zero");
}

// Encrypts a plain database file page by page as the VFS writes it.
void Encrypt(vex::TLiteCipher cipher, std::vector<uint8_t>& file, size_t pageSize) {
  vex::TLiteCodecKey key(cipher, Password(), kSalt, kFuzzKdfIterations);
  for (size_t offset = 0; offset + pageSize <= file.size(); offset += pageSize) {
    const bool first = offset == 0;
    if (first) std::copy(kSalt.begin(), kSalt.end(), file.begin());
    key.EncodePage(file.data() + offset, pageSize, offset / pageSize + 1, first);
  }
}

void CheckFile(size_t cipherIndex, std::vector<uint8_t> file) {
  WriteFile(file);
  sqlite3* db = nullptr;
  const std::string uri = "file:" + FilePath() + "?kdf_iter=" + std::to_string(kFuzzKdfIterations);
  int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
  if (rc == SQLITE_OK) {
    vex::fuzz::Refusable([&] {
      rc = Run(db, std::string("PRAGMA encryption=") + kCipherNames[cipherIndex]);
      if (rc == SQLITE_OK) rc = vex::LiteCodecKey(db, kPassword, int(sizeof kPassword - 1));
      if (rc != SQLITE_OK) return;
      FuzzCheck(Documented(rc = Run(db, "PRAGMA integrity_check")), "integrity check answer");
      std::vector<std::string> tables;
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, "select name from sqlite_master where type = 'table'", -1, &stmt,
                             nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW && tables.size() < 8) {
          const auto* name = sqlite3_column_text(stmt, 0);
          if (name != nullptr) tables.emplace_back(reinterpret_cast<const char*>(name));
        }
        sqlite3_finalize(stmt);
      }
      for (const auto& table : tables) {
        std::string quoted = "\"";
        for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        FuzzCheck(Documented(Run(db, "select * from " + quoted + "\"")), "table scan answer");
      }
    });
  }
  FuzzCheck(Documented(rc), "open answer");
  sqlite3_close_v2(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    vex::RegisterLiteVfs();
    FilePath();  // built first, so it outlives the removal at exit
    std::atexit([] {
      std::remove(FilePath().c_str());
      std::remove((FilePath() + "-journal").c_str());
    });
    return true;
  }();
  (void)ready;
  vex::fuzz::TFuzzInput input(data, size);
  const uint8_t setup = input.TakeByte();
  const size_t cipherIndex = (setup & 0x0f) % kCipherCount;
  // 1024 and up: below that the trailer leaves the engine too few usable bytes.
  const size_t pageSize = size_t(1024) << ((setup >> 4) % 3);
  const unsigned mode = input.TakeChoice(3);
  const std::string_view rest = input.Rest();
  std::vector<uint8_t> bytes(rest.begin(), rest.end());

  if (mode == 0) {
    // One page plus its trailer; the first bytes of it pick the position.
    const uint8_t where = bytes.empty() ? 0 : bytes.front();
    bytes.resize(std::max<size_t>(bytes.size(), 1));
    CheckPage(kCiphers[cipherIndex], bytes, where & 0x7f, (where & 0x80) != 0);
    return 0;
  }
  if (mode == 1) {
    // A plain database: its header names the page size; the reserve holds
    // the trailer unless the input says otherwise.
    if (bytes.size() >= 24) {
      vex::WriteBE16(vex::ByteSpan(bytes.data(), bytes.size()), 16, uint16_t(pageSize));
      if (bytes[20] < vex::kTrailerSize) bytes[20] = uint8_t(vex::kTrailerSize);
    }
    Encrypt(kCiphers[cipherIndex], bytes, pageSize);
  }
  CheckFile(cipherIndex, std::move(bytes));
  return 0;
}
