// The engine database codec against keyless files: a database of about 50 MB
// written through a keyed connection (AES256, RC4) and through a keyless one,
// then read back after reopening (so the pages pass through the VFS again).
// Prints each time and the keyed/keyless throughput ratio (targets: AES256 at
// least 0.5, RC4 at least 0.7). Best of three runs on a shared machine.
//
// Measured (Release, on a shared machine whose load made single runs vary by
// a third or more; best-of-three runs, several of them):
//   before the primitives were reworked: write 0.43 (AES256) and 0.44 (RC4),
//     read 0.04 for both;
//   with the processor's AES and SHA-1 instructions, one block per cipher
//     call: write 0.65-0.95 (AES256), read 0.17-0.33 (AES256);
//   now, CTR over whole buffers with the round keys and the counter blocks in
//     registers (AES-256-CTR on a 4 KB page 1.9 -> 5.9 GiB/s): write
//     0.76-1.09 (AES256) and 0.43-0.75 (RC4), read 0.48-0.69 (AES256, one
//     run under heavy load 0.31) and 0.15-0.50 (RC4).
// The page size and temporary file rules of keyed connections and the
// flushes seen by the file operations touch no page's path but page 1's and
// a new file's first write: best of three runs each, interleaved with the
// build before them, AES256 write 0.393 s (0.397 before) and read 0.122 s
// (0.127), RC4 write 0.512 s (0.584) and read 0.250 s (0.259).
// AES256 reads reach their target in most runs; what is left of a keyed page read is
// mostly the page's HMAC-SHA1 (about 1.7 GB/s, as fast as openssl's SHA-1 on
// the same processor), which no cipher work can shorten, and each open
// deriving the key (about 4 ms). RC4 is bound by the RC4 key stream itself
// (about 450 MB/s, 4.8 KB of it per page with the dropped bytes).
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "LiteClasses.h"
#include "Startup.h"

namespace {

constexpr int kRows = 50000;
constexpr int kRowBytes = 1000;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::unique_ptr<vex::TSQLiteConnection> Open(const std::string& path,
                                             vex::TLiteEncryptionAlgorithm cipher,
                                             const std::string& key) {
  auto connection = std::make_unique<vex::TSQLiteConnection>();
  connection->SetProp(vex::prDatabase, vex::StringToProp(path));
  connection->SetProp(vex::prForceCreateDatabase, vex::Variant(true));
  connection->SetProp(vex::prStaticLibrary, vex::Variant(true));
  connection->SetProp(vex::prEncryptionAlgorithm, vex::Variant(int32_t{cipher}));
  connection->SetProp(vex::prEncryptionKey, vex::StringToProp(key));
  connection->Connect("");
  return connection;
}

struct TTimes {
  double Write = 1e9, Read = 1e9;
};

TTimes Run(const std::string& path, vex::TLiteEncryptionAlgorithm cipher, const std::string& key) {
  TTimes best;
  for (int run = 0; run < 3; ++run) {
    std::filesystem::remove(path);
    auto start = std::chrono::steady_clock::now();
    {
      auto connection = Open(path, cipher, key);
      sqlite3* db = connection->API().SQLite;
      sqlite3_exec(db, "create table t(a blob); begin", nullptr, nullptr, nullptr);
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "insert into t values(randomblob(?))", -1, &stmt, nullptr);
      for (int i = 0; i < kRows; ++i) {
        sqlite3_bind_int(stmt, 1, kRowBytes);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
      }
      sqlite3_finalize(stmt);
      sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    }
    best.Write = std::min(best.Write, Seconds(start));
    start = std::chrono::steady_clock::now();
    {
      auto connection = Open(path, cipher, key);
      sqlite3_exec(connection->API().SQLite, "select sum(length(a)) from t", nullptr, nullptr,
                   nullptr);
    }
    best.Read = std::min(best.Read, Seconds(start));
  }
  std::filesystem::remove(path);
  return best;
}

}  // namespace

int main() {
  vex::StartupUnits();
  const std::string path =
      (std::filesystem::temp_directory_path() / ("codec-bench-" + std::to_string(getpid()) + ".db"))
          .string();
  const TTimes plain = Run(path, vex::leDefault, "");
  std::printf("keyless  write %.3f s  read %.3f s\n", plain.Write, plain.Read);
  const struct {
    vex::TLiteEncryptionAlgorithm Cipher;
    const char* Name;
  } ciphers[] = {{vex::leAES256, "AES256"}, {vex::leRC4, "RC4"}};
  for (const auto& c : ciphers) {
    const TTimes keyed = Run(path, c.Cipher, "benchmark key");
    std::printf("%-8s write %.3f s  read %.3f s  throughput ratio write %.2f  read %.2f\n", c.Name,
                keyed.Write, keyed.Read, plain.Write / keyed.Write, plain.Read / keyed.Read);
  }
  vex::ShutdownUnits();
  return 0;
}
