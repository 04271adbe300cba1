// The engine database codec: every cipher through the connection's key and
// rekey paths, the stored bytes checked by oracles of our own making only
// where none exists (the sqlite3 command, Python's hashlib and the
// cryptography package read what we write).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "DurableDisk.h"
#include "FileFaults.h"
#include "LiteClasses.h"
#include "LiteCodec.h"
#include "LiteTestSupport.h"
#include "LiteVfs.h"
#include "TempDir.h"

namespace vex::test {
namespace {

const char* const kNotADatabase = "file is not a database";
const char* const kMarker = "PlainMarker-7f3a9c";

struct TCipherCase {
  TLiteEncryptionAlgorithm Algorithm;
  const char* Name;
};

const TCipherCase kCiphers[] = {
    {leTripleDES, "TripleDES"},
    {leBlowfish, "Blowfish"},
    {leAES128, "AES128"},
    {leAES192, "AES192"},
    {leAES256, "AES256"},
    {leCast128, "Cast128"},
    {leRC4, "RC4"},
};

// Set while a TFastKeys lives.
bool gFastKeys = false;

std::unique_ptr<TSQLiteConnection> Open(const std::string& path, TLiteEncryptionAlgorithm cipher,
                                        const std::string& key) {
  auto connection = std::make_unique<TSQLiteConnection>();
  connection->SetProp(prDatabase, StringToProp(gFastKeys ? "file:" + path + "?kdf_iter=16" : path));
  connection->SetProp(prForceCreateDatabase, Variant(true));
  connection->SetProp(prStaticLibrary, Variant(true));
  connection->SetProp(prEncryptionAlgorithm, Variant(int32_t{cipher}));
  connection->SetProp(prEncryptionKey, StringToProp(key));
  connection->Connect("");
  return connection;
}

// The first column of the first row of a query.
std::string Scalar(TSQLiteConnection& connection, const std::string& sql) {
  sqlite3* db = connection.API().SQLite;
  sqlite3_stmt* stmt = nullptr;
  std::string result;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw Exception(sqlite3_errmsg(db));
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(stmt, 0);
    result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  std::string error = rc == SQLITE_ROW || rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (!error.empty()) throw Exception(error);
  return result;
}

// A table of a few dozen pages with one row holding the marker text.
void Fill(TSQLiteConnection& connection) {
  connection.ExecCommand("create table t(id integer primary key, a text)");
  connection.ExecCommand("begin");
  connection.ExecCommand(std::string("insert into t(a) values('") + kMarker + "')");
  for (int i = 0; i < 200; ++i)
    connection.ExecCommand("insert into t(a) values(printf('row %d %.300c', " + std::to_string(i) +
                           ", 'x'))");
  connection.ExecCommand("commit");
}

std::string Content(TSQLiteConnection& connection) {
  return Scalar(connection, "select count(*) || ':' || sum(length(a)) from t") + ":" +
         Scalar(connection, "select a from t where id = 1");
}

std::string OpenError(const std::string& path, TLiteEncryptionAlgorithm cipher,
                      const std::string& key) {
  return ErrorText([&] {
    auto connection = Open(path, cipher, key);
    Scalar(*connection, "select count(*) from t");
  });
}

// Byte-identical files, told apart by size and first difference on failure.
void ExpectSameBytes(const std::string& actual, const std::string& expected, const char* what) {
  if (actual == expected) return;
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  ADD_FAILURE() << what << " changed: " << actual.size() << " bytes, expected " << expected.size()
                << ", first difference at " << at;
}

// Keys derived with few iterations while it lives: these tests open the file
// hundreds of times. The connections name the count in the database URI.
struct TFastKeys {
  TFastKeys() { gFastKeys = true; }
  ~TFastKeys() { gFastKeys = false; }
};

class LiteCodec : public ::testing::Test {
 public:
  std::string Path() const { return Dir.File("codec.db"); }
  std::string Bytes() const { return ReadFileBytes(Path()); }
  std::string Oracle(const std::string& sql, int* status = nullptr) {
    return RunCommand("sqlite3 '" + Path() + "' \"" + sql + "\" 2>&1", status);
  }
  TTempDir Dir;
};

TEST(LiteCodecKdf, Pbkdf2MatchesPythonHashlib) {
  const struct {
    std::string Password, Salt;
    int Iterations;
    size_t Length;
  } cases[] = {
      {"password", "salt", 1, 20},
      {"password", "salt", 2, 52},
      {"", "0123456789abcdef", 3, 16},
      {std::string(70, 'k'), "s", 10, 41},  // a password longer than a block
  };
  for (const auto& c : cases) {
    const auto ours = Pbkdf2HmacSha1(
        std::span(reinterpret_cast<const uint8_t*>(c.Password.data()), c.Password.size()),
        std::span(reinterpret_cast<const uint8_t*>(c.Salt.data()), c.Salt.size()), c.Iterations,
        c.Length);
    std::string hex;
    for (uint8_t b : ours) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    const auto lines = RunPython(
        "import hashlib\nprint(hashlib.pbkdf2_hmac('sha1', b'" + c.Password + "', b'" + c.Salt +
        "', " + std::to_string(c.Iterations) + ", " + std::to_string(c.Length) + ").hex())\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(hex, lines[0]) << c.Password << " " << c.Iterations;
  }
}

TEST_F(LiteCodec, EveryCipherRoundTripsAndRefusesOtherKeys) {
  const TFastKeys fast;
  for (const auto& c : kCiphers) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Path());
    std::string expected;
    {
      auto connection = Open(Path(), c.Algorithm, "secret");
      Fill(*connection);
      expected = Content(*connection);
    }
    EXPECT_EQ(Content(*Open(Path(), c.Algorithm, "secret")), expected);
    EXPECT_NE(OpenError(Path(), c.Algorithm, "secreT").find(kNotADatabase), std::string::npos);
    EXPECT_NE(OpenError(Path(), leDefault, "").find(kNotADatabase), std::string::npos);
    const TLiteEncryptionAlgorithm other = c.Algorithm == leAES256 ? leAES128 : leAES256;
    EXPECT_NE(OpenError(Path(), other, "secret").find(kNotADatabase), std::string::npos);
    // The stored bytes hold no plaintext; page 1 starts with the salt.
    const std::string bytes = Bytes();
    EXPECT_EQ(bytes.find(kMarker), std::string::npos);
    EXPECT_EQ(bytes.find("row 1"), std::string::npos);
    EXPECT_EQ(bytes.find("create table"), std::string::npos);
    EXPECT_NE(bytes.substr(0, 15), "SQLite format 3");
    int status = 0;
    EXPECT_NE(Oracle("select count(*) from t", &status).find(kNotADatabase), std::string::npos);
  }
}

// The key derivation's count comes from the database URI: a file keyed
// under one count opens only with that count (the format's own, 10000, is
// what the independent decoder below derives with).
TEST_F(LiteCodec, KdfIterationsComeFromTheDatabaseUri) {
  std::string expected;
  {
    const TFastKeys fast;
    auto connection = Open(Path(), leAES256, "k");
    Fill(*connection);
    expected = Content(*connection);
    EXPECT_EQ(Content(*Open(Path(), leAES256, "k")), expected);
  }
  EXPECT_NE(OpenError(Path(), leAES256, "k").find(kNotADatabase), std::string::npos);
  // A count below 1 is no count: the format's own applies.
  EXPECT_NE(OpenError("file:" + Path() + "?kdf_iter=0", leAES256, "k").find(kNotADatabase),
            std::string::npos);
}

// A write the disk refuses fails the statement with the engine's I/O error;
// the file then holds the old content or the new one and passes the
// integrity check.
TEST_F(LiteCodec, FailedWritesLeaveTheOldOrTheNewContent) {
  const TFastKeys fast;
  std::string oldContent, newContent;
  {
    auto connection = Open(Path(), leAES256, "k");
    Fill(*connection);
    oldContent = Content(*connection);
  }
  const std::string clean = Bytes();
  const auto change = [&] {
    auto connection = Open(Path(), leAES256, "k");
    connection->ExecCommand("update t set a = a || 'y'");
  };
  change();
  newContent = Content(*Open(Path(), leAES256, "k"));
  int failures = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    WriteFileBytes(Path(), clean);
    std::filesystem::remove(Path() + "-journal");
    std::string error;
    {
      const TFileFaults faults(TFileFaults::TAction::Fail, n, fsWrite);
      error = ErrorText(change);
    }
    auto connection = Open(Path(), leAES256, "k");
    EXPECT_EQ(Scalar(*connection, "pragma integrity_check"), "ok");
    const std::string content = Content(*connection);
    if (error == "(no error)") {
      EXPECT_EQ(content, newContent);
      break;
    }
    ++failures;
    EXPECT_NE(error.find("disk I/O error"), std::string::npos) << error;
    EXPECT_TRUE(content == oldContent || content == newContent);
    ASSERT_LT(n, 400);
  }
  EXPECT_GT(failures, 3);
}

TEST_F(LiteCodec, RewritingAPageStoresOtherBytes) {
  auto connection = Open(Path(), leRC4, "k");
  Fill(*connection);
  const std::string before = Bytes();
  connection->ExecCommand("update t set a = a || '!' where id = 1");
  connection->ExecCommand("update t set a = substr(a, 1, length(a) - 1) where id = 1");
  const std::string after = Bytes();
  ASSERT_EQ(before.size(), after.size());
  // The same plain page twice: a fresh nonce and key stream each time.
  const size_t pageSize = 4096;
  size_t differing = 0;
  for (size_t at = pageSize; at < before.size(); at += pageSize)
    if (before.compare(at, pageSize, after, at, pageSize) != 0) ++differing;
  EXPECT_GT(differing, 0u);
  EXPECT_EQ(Content(*connection), Content(*Open(Path(), leRC4, "k")));
}

TEST_F(LiteCodec, RekeyKeepsTheSaltAndSwitchesCipher) {
  std::string expected;
  {
    auto connection = Open(Path(), leAES256, "old");
    Fill(*connection);
    expected = Content(*connection);
  }
  const std::string salt = Bytes().substr(0, 16);
  {
    auto connection = Open(Path(), leAES256, "old");
    sqlite3* db = connection->API().SQLite;
    connection->ExecCommand("PRAGMA encryption=Cast128");
    ASSERT_EQ(connection->API().sqlite3_rekey(db, "new", 3), SQLITE_OK) << sqlite3_errmsg(db);
    EXPECT_EQ(Content(*connection), expected);
  }
  EXPECT_EQ(Bytes().substr(0, 16), salt);
  EXPECT_EQ(Content(*Open(Path(), leCast128, "new")), expected);
  EXPECT_NE(OpenError(Path(), leAES256, "old").find(kNotADatabase), std::string::npos);
  EXPECT_NE(OpenError(Path(), leCast128, "old").find(kNotADatabase), std::string::npos);
}

TEST_F(LiteCodec, RekeyToNoKeyAndBack) {
  std::string expected;
  {
    auto connection = Open(Path(), leBlowfish, "k1");
    Fill(*connection);
    expected = Content(*connection);
    connection->EncryptDatabase("");
    EXPECT_EQ(Content(*connection), expected);
  }
  // A plain file the sqlite3 command reads.
  EXPECT_EQ(Oracle("pragma integrity_check; select a from t where id = 1"),
            std::string("ok\n") + kMarker + "\n");
  EXPECT_NE(Bytes().find(kMarker), std::string::npos);
  {
    auto connection = Open(Path(), leTripleDES, "");
    connection->SetProp(prEncryptionAlgorithm, Variant(int32_t{leTripleDES}));
    connection->EncryptDatabase("k2");
    EXPECT_EQ(Content(*connection), expected);
  }
  EXPECT_EQ(Bytes().find(kMarker), std::string::npos);
  EXPECT_EQ(Content(*Open(Path(), leTripleDES, "k2")), expected);
  EXPECT_NE(OpenError(Path(), leDefault, "").find(kNotADatabase), std::string::npos);
}

TEST_F(LiteCodec, RekeyInsideATransactionIsRefusedAndKeepsTheKey) {
  auto connection = Open(Path(), leAES128, "k");
  Fill(*connection);
  connection->ExecCommand("begin");
  connection->ExecCommand("insert into t(a) values('pending')");
  EXPECT_NE(ErrorText([&] { connection->EncryptDatabase("other"); }), "(no error)");
  connection->ExecCommand("commit");
  connection.reset();
  EXPECT_EQ(Scalar(*Open(Path(), leAES128, "k"), "select count(*) from t"), "202");
}

TEST_F(LiteCodec, EncryptDatabaseWithoutAlgorithmRaises) {
  auto connection = Open(Path(), leDefault, "");
  EXPECT_EQ(ErrorText([&] { connection->EncryptDatabase("k"); }), SEncryptionAlgorithmNotSpecified);
}

TEST_F(LiteCodec, WalIsRefusedOnKeyedFiles) {
  {
    auto connection = Open(Path(), leAES192, "k");
    Fill(*connection);
    EXPECT_NE(ErrorText([&] {
                connection->ExecCommand("PRAGMA journal_mode=WAL");
              }).find("cannot use WAL"),
              std::string::npos);
    EXPECT_EQ(Scalar(*connection, "pragma journal_mode"), "delete");
  }
  std::filesystem::remove(Path());
  Oracle("pragma journal_mode=wal; create table t(a)");
  EXPECT_NE(OpenError(Path(), leAES192, "k").find("cannot use WAL"), std::string::npos);
}

// An open that fails says what may be wrong: the path of a file that cannot be
// opened, and the key or the cipher when a keyed open reads no database.
TEST_F(LiteCodec, FailedOpensSayWhatMayBeWrong) {
  const TFastKeys fast;
  Fill(*Open(Path(), leAES128, "secret"));
  const std::string missing = Dir.File("no-such-folder") + "/keyed.db";
  const struct {
    std::string Path;
    TLiteEncryptionAlgorithm Algorithm;
    const char* Key;
    std::vector<std::string> Said;
  } cases[] = {
      {missing, leAES128, "secret", {"unable to open database file", missing, "does not exist"}},
      {Path(), leAES128, "secreT", {kNotADatabase, "key or the encryption algorithm may be wrong"}},
      {Path(),
       leCast128,
       "secret",
       {kNotADatabase, "key or the encryption algorithm may be wrong"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path + " " + c.Key + " " + std::to_string(int(c.Algorithm)));
    const std::string error = OpenError(c.Path, c.Algorithm, c.Key);
    for (const auto& said : c.Said) EXPECT_NE(error.find(said), std::string::npos) << error;
  }
  // Without a key there is no key to blame.
  EXPECT_EQ(OpenError(Path(), leDefault, "").find("may be wrong"), std::string::npos);
}

// The engine's copies of a keyed database stay keyed: VACUUM INTO writes the
// copy under the connection's cipher and key, which (and nothing else) open
// it with the same rows.
TEST_F(LiteCodec, VacuumIntoKeysTheCopyWithTheConnectionsCipherAndKey) {
  const TFastKeys fast;
  for (const auto& c : kCiphers) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Path());
    const std::string copy = Dir.File(std::string("copy-") + c.Name + ".db");
    std::string expected;
    {
      auto connection = Open(Path(), c.Algorithm, "secret");
      Fill(*connection);
      expected = Content(*connection);
      connection->ExecCommand("VACUUM INTO '" + copy + "'");
    }
    const std::string bytes = ReadFileBytes(copy);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(kMarker), std::string::npos);
    EXPECT_EQ(bytes.find("row 1"), std::string::npos);
    EXPECT_NE(
        RunCommand("sqlite3 '" + copy + "' 'select count(*) from t' 2>&1").find(kNotADatabase),
        std::string::npos);
    EXPECT_EQ(Content(*Open(copy, c.Algorithm, "secret")), expected);
    EXPECT_NE(OpenError(copy, c.Algorithm, "secreT").find(kNotADatabase), std::string::npos);
  }
}

// The page size the engine gives a keyed database for a request: 512 takes
// 1024, as a page that reserves the codec's 48 bytes needs.
int KeyedPageSize(int requested) { return requested == 512 ? 1024 : requested; }

const int kPageSizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};

// A keyed database keeps its page size through VACUUM in place: a VACUUM
// after "PRAGMA page_size=N" that would change it is refused before it writes
// anything, saying how to get the new size (a VACUUM INTO copy, which is
// keyed and has it); the database reads the same, there and after a reopen.
// A page size set before the first table holds at every size.
TEST_F(LiteCodec, PageSizeChangesKeepAKeyedDatabaseWhole) {
  const TFastKeys fast;
  for (const auto& c : kCiphers) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Path());
    std::string expected;
    {
      auto connection = Open(Path(), c.Algorithm, "secret");
      Fill(*connection);
      expected = Content(*connection);
    }
    for (const int size : kPageSizes) {
      SCOPED_TRACE(size);
      const std::string copy = Dir.File("copy.db");
      std::filesystem::remove(copy);
      {
        auto connection = Open(Path(), c.Algorithm, "secret");
        connection->ExecCommand("PRAGMA page_size=" + std::to_string(size));
        const std::string before = Bytes();
        const std::string error = ErrorText([&] { connection->ExecCommand("VACUUM"); });
        if (KeyedPageSize(size) == 4096) {
          EXPECT_EQ(error, "(no error)");
        } else {
          EXPECT_NE(error.find("keeps its page size (4096) in VACUUM"), std::string::npos) << error;
          EXPECT_NE(error.find("VACUUM INTO"), std::string::npos) << error;
          ExpectSameBytes(Bytes(), before, "database");
        }
        EXPECT_EQ(Content(*connection), expected);
        EXPECT_EQ(Scalar(*connection, "pragma page_size"), "4096");
        // The copy takes the asked page size, under the same cipher and key.
        connection->ExecCommand("VACUUM INTO '" + copy + "'");
      }
      {
        auto connection = Open(Path(), c.Algorithm, "secret");
        EXPECT_EQ(Scalar(*connection, "pragma integrity_check"), "ok");
        EXPECT_EQ(Content(*connection), expected);
      }
      auto connection = Open(copy, c.Algorithm, "secret");
      EXPECT_EQ(Scalar(*connection, "pragma page_size"), std::to_string(KeyedPageSize(size)));
      EXPECT_EQ(Scalar(*connection, "pragma integrity_check"), "ok");
      EXPECT_EQ(Content(*connection), expected);
      EXPECT_EQ(ReadFileBytes(copy).find(kMarker), std::string::npos);
    }
  }
  // Set before the first table, every page size holds.
  for (const int size : kPageSizes) {
    SCOPED_TRACE(size);
    std::filesystem::remove(Path());
    std::string expected;
    {
      auto connection = Open(Path(), leAES256, "secret");
      connection->ExecCommand("PRAGMA page_size=" + std::to_string(size));
      Fill(*connection);
      expected = Content(*connection);
      connection->ExecCommand("VACUUM");
    }
    auto connection = Open(Path(), leAES256, "secret");
    EXPECT_EQ(Scalar(*connection, "pragma page_size"), std::to_string(KeyedPageSize(size)));
    EXPECT_EQ(Content(*connection), expected);
  }
}

// A table of rows numbered 1..count: an 80-byte text with the marker, and a
// 40-byte blob.
void FillRows(TSQLiteConnection& connection, int from, int to) {
  connection.ExecCommand("create table if not exists r(id integer primary key, a text, b blob)");
  connection.ExecCommand("insert into r with recursive n(v) as (select " + std::to_string(from) +
                         " union all select v + 1 from n where v < " + std::to_string(to) +
                         ") select v, printf('" + kMarker + " %060d', v), randomblob(40) from n");
}

std::string RowsContent(TSQLiteConnection& connection) {
  return Scalar(connection,
                "select count(*) || ':' || sum(id) || ':' || sum(length(a)) || ':' || "
                "sum(length(b)) || ':' || max(a) from r");
}

// A page size request in the temp schema's name (kept in memory, so no file
// hears it) is refused as well: the codec's authorizer notes it, and VACUUM is
// refused before it writes anything. Where a program replaced that
// authorizer, the page 1 VACUUM writes names the new size and is refused
// there; the engine rolls back the pages it wrote before (a database past the
// page cache writes some). Either way the database reads as before.
TEST_F(LiteCodec, APageSizeChangeNamedInTheTempSchemaIsRefusedToo) {
  const TFastKeys fast;
  std::string expected;
  {
    auto connection = Open(Path(), leAES256, "secret");
    FillRows(*connection, 1, 40000);
    expected = RowsContent(*connection);
  }
  ASSERT_GT(std::filesystem::file_size(Path()), 4u << 20);
  for (const bool ownAuthorizer : {false, true}) {
    SCOPED_TRACE(ownAuthorizer ? "the program's authorizer" : "the codec's authorizer");
    const std::string before = Bytes();
    {
      auto connection = Open(Path(), leAES256, "secret");
      if (ownAuthorizer)
        connection->API().sqlite3_set_authorizer(connection->API().SQLite, nullptr, nullptr);
      connection->ExecCommand("PRAGMA temp.page_size=8192");
      const std::string error = ErrorText([&] { connection->ExecCommand("VACUUM"); });
      EXPECT_NE(error.find("keeps its page size (4096) in VACUUM"), std::string::npos) << error;
      EXPECT_EQ(RowsContent(*connection), expected);
      if (!ownAuthorizer) ExpectSameBytes(Bytes(), before, "database");
    }
    auto connection = Open(Path(), leAES256, "secret");
    EXPECT_EQ(Scalar(*connection, "pragma integrity_check"), "ok");
    EXPECT_EQ(Scalar(*connection, "pragma page_size"), "4096");
    EXPECT_EQ(RowsContent(*connection), expected);
  }
}

// VACUUM INTO copies databases of any size: past the engine's page cache
// (2 MB) the copy writes other pages before page 1. Each copy is made by a
// connection opened afresh, and opens with the cipher and key alone.
TEST_F(LiteCodec, VacuumIntoCopiesEveryRowAtAnySize) {
  const TFastKeys fast;
  for (const auto& c : kCiphers) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Path());
    int from = 1;
    for (const int rows : {1000, 20000, 100000}) {
      SCOPED_TRACE(rows);
      FillRows(*Open(Path(), c.Algorithm, "secret"), from, rows);
      from = rows + 1;
      const std::string copy = Dir.File("copy-" + std::to_string(rows) + ".db");
      std::string expected;
      {
        auto connection = Open(Path(), c.Algorithm, "secret");
        expected = RowsContent(*connection);
        connection->ExecCommand("VACUUM INTO '" + copy + "'");
      }
      const std::string bytes = ReadFileBytes(copy);
      EXPECT_EQ(bytes.find(kMarker), std::string::npos);
      auto connection = Open(copy, c.Algorithm, "secret");
      EXPECT_EQ(Scalar(*connection, "pragma integrity_check"), "ok");
      EXPECT_EQ(RowsContent(*connection), expected);
      connection.reset();
      std::filesystem::remove(copy);
    }
    EXPECT_GT(std::filesystem::file_size(Path()), 8u << 20);
  }
}

// A new file that ATTACH opens on a keyed connection is never written plain:
// without a key of its own its first write is refused and says why; with one
// it is written under it.
TEST_F(LiteCodec, ANewAttachedFileIsWrittenOnlyUnderAKey) {
  const TFastKeys fast;
  const std::string attached = Dir.File("attached.db");
  auto connection = Open(Path(), leBlowfish, "secret");
  Fill(*connection);
  connection->ExecCommand("ATTACH '" + attached + "' AS x");
  const std::string error = ErrorText(
      [&] { connection->ExecCommand(std::string("create table x.t as select * from main.t")); });
  EXPECT_NE(error.find("writes no plain database file"), std::string::npos) << error;
  EXPECT_NE(error.find(attached), std::string::npos) << error;
  EXPECT_EQ(ReadFileBytes(attached).find(kMarker), std::string::npos);
  // The refusal is the statement's alone: the connection goes on.
  EXPECT_EQ(Scalar(*connection, "select count(*) from main.t"), "201");

  // Attached again, it takes a key of its own before its first write.
  connection->ExecCommand("DETACH x");
  connection->ExecCommand("ATTACH '" + attached + "' AS x");
  sqlite3* db = connection->API().SQLite;
  ASSERT_EQ(connection->API().sqlite3_key_v2(db, "x", "other", 5), SQLITE_OK);
  connection->ExecCommand("create table x.t as select * from main.t");
  EXPECT_EQ(Scalar(*connection, "select count(*) from x.t"), "201");
  connection->ExecCommand("DETACH x");
  EXPECT_EQ(ReadFileBytes(attached).find(kMarker), std::string::npos);
  EXPECT_EQ(Content(*Open(attached, leBlowfish, "other")), Content(*connection));
}

// Counts the temporary files (VACUUM's copy, sorter spills, statement
// journals) the engine opens while it lives: a VFS registered as the default
// over the codec's, for connections opened meanwhile.
class TTempFileSpy {
 public:
  TTempFileSpy() : FBelow(sqlite3_vfs_find(nullptr)) {
    FSpy = *FBelow;
    FSpy.zName = "temp-file-spy";
    FSpy.pAppData = FBelow;
    FSpy.xOpen = &Open;
    gOpened = 0;
    sqlite3_vfs_register(&FSpy, 1);
  }
  ~TTempFileSpy() {
    sqlite3_vfs_unregister(&FSpy);
    sqlite3_vfs_register(FBelow, 1);
  }
  int Opened() const { return gOpened; }

 private:
  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
    constexpr int kTemporary = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
                               SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB;
    if ((flags & kTemporary) != 0) ++gOpened;
    auto* below = static_cast<sqlite3_vfs*>(vfs->pAppData);
    return below->xOpen(below, name, file, flags, out);
  }

  static inline int gOpened = 0;
  sqlite3_vfs* FBelow;
  sqlite3_vfs FSpy{};
};

// VACUUM and a sort larger than the cache open no temporary file on a keyed
// connection (it would hold plain pages); the same work on a keyless one does,
// which shows the spy sees them. Nor does a keyed file get mapped.
TEST_F(LiteCodec, KeyedConnectionsKeepTemporaryDataInMemoryAndNeverMap) {
  const TFastKeys fast;
  const TTempFileSpy spy;
  const auto work = [](TSQLiteConnection& connection) {
    connection.ExecCommand("create table big(a text)");
    connection.ExecCommand(
        "insert into big with recursive n(v) as (select 1 union all select v + 1 from n"
        " where v < 3000) select printf('%.1000c', char(65 + v % 26)) || v from n");
    connection.ExecCommand("pragma cache_size = 10");
    EXPECT_EQ(Scalar(connection, "select count(*) from (select a from big order by a desc)"),
              "3000");
    connection.ExecCommand("vacuum");
  };
  auto keyed = Open(Path(), leCast128, "k");
  work(*keyed);
  EXPECT_EQ(spy.Opened(), 0);
  EXPECT_EQ(Scalar(*keyed, "pragma mmap_size=268435456"), "0");
  auto plain = Open(Dir.File("plain.db"), leDefault, "");
  work(*plain);
  EXPECT_GT(spy.Opened(), 0);
  EXPECT_EQ(Scalar(*plain, "pragma mmap_size=268435456"), "268435456");
}

// No pragma moves a keyed connection's temporary data to files: each is
// refused, with the schema name of a keyed file or none, and the temporary
// table and the sort that then outgrow their cache open no temporary file.
// A keyless connection may use them.
TEST_F(LiteCodec, KeyedConnectionsRefuseTemporaryFiles) {
  const TFastKeys fast;
  const TTempFileSpy spy;
  auto keyed = Open(Path(), leAES256, "k");
  keyed->ExecCommand("create table big(a text)");
  keyed->ExecCommand(std::string("insert into big with recursive n(v) as (select 1 union all "
                                 "select v + 1 from n where v < 3000) select printf('") +
                     kMarker + " %.200c %d', char(65 + v % 26), v) from n");
  keyed->ExecCommand("ATTACH '" + Dir.File("other.db") + "' AS other");
  sqlite3* db = keyed->API().SQLite;
  ASSERT_EQ(keyed->API().sqlite3_key_v2(db, "other", "o", 1), SQLITE_OK);
  for (const std::string& pragma : std::vector<std::string>{
           "temp_store=FILE", "temp_store=1", "temp_store=0", "temp_store=default",
           "main.temp_store=FILE", "other.temp_store=file", "temp.temp_store=FILE",
           "temp_store_directory='" + Dir.Path() + "'"}) {
    SCOPED_TRACE(pragma);
    const std::string error = ErrorText([&] { keyed->ExecCommand("PRAGMA " + pragma); });
    EXPECT_NE(error.find("keeps its temporary data in memory"), std::string::npos) << error;
    EXPECT_EQ(Scalar(*keyed, "pragma temp_store"), "2");
  }
  keyed->ExecCommand("PRAGMA temp_store=MEMORY");
  keyed->ExecCommand("PRAGMA temp_store=2");
  keyed->ExecCommand("PRAGMA temp.cache_size=2");
  keyed->ExecCommand("create temp table copy as select * from big");
  EXPECT_EQ(Scalar(*keyed, "select count(*) from (select a from copy order by a desc)"), "3000");
  EXPECT_EQ(spy.Opened(), 0);

  auto plain = Open(Dir.File("plain.db"), leDefault, "");
  plain->ExecCommand("PRAGMA temp_store=FILE");
  EXPECT_EQ(Scalar(*plain, "pragma temp_store"), "1");
}

TEST_F(LiteCodec, KeylessFilesPassStraightThrough) {
  {
    auto connection = Open(Path(), leDefault, "");
    Fill(*connection);
  }
  EXPECT_EQ(Oracle("select a from t where id = 1"), std::string(kMarker) + "\n");
  // WAL both ways: the sqlite3 command reads our WAL file while we hold it
  // open, and we read one it left.
  {
    auto connection = Open(Path(), leDefault, "");
    EXPECT_EQ(Scalar(*connection, "pragma journal_mode=wal"), "wal");
    connection->ExecCommand("insert into t(a) values('in wal')");
    EXPECT_TRUE(std::filesystem::exists(Path() + "-wal"));
    EXPECT_EQ(Oracle("select count(*) from t where a = 'in wal'"), "1\n");
  }
  Oracle("insert into t(a) values('by the command')");
  auto connection = Open(Path(), leDefault, "");
  EXPECT_EQ(Scalar(*connection, "pragma journal_mode"), "wal");
  EXPECT_EQ(Scalar(*connection, "select count(*) from t"), "203");
  EXPECT_EQ(Oracle("pragma integrity_check"), "ok\n");
}

TEST_F(LiteCodec, TamperedPagesFail) {
  const TFastKeys fast;
  {
    auto connection = Open(Path(), leAES256, "k");
    Fill(*connection);
  }
  const std::string clean = Bytes();
  const struct {
    size_t Offset;
    const char* Error;
  } cases[] = {
      {4096 * 3 + 100, "disk I/O error"},        // a data page
      {4096 * 3 + 4096 - 30, "disk I/O error"},  // its MAC
      {200, kNotADatabase},                      // page 1
      {20, kNotADatabase},                       // page 1's plain reserve byte
  };
  for (const auto& c : cases) {
    std::string bytes = clean;
    bytes[c.Offset] ^= 0x01;
    WriteFileBytes(Path(), bytes);
    EXPECT_NE(ErrorText([&] {
                auto connection = Open(Path(), leAES256, "k");
                Scalar(*connection, "select sum(length(a)) from t");
              }).find(c.Error),
              std::string::npos)
        << c.Offset;
  }
}

// ---------------------------------------------------------------------------
// Crashes: a child process ends after its n-th write.

// Runs step in a child that stops after n writes; true when it stopped there.
bool CrashAfter(int n, const std::function<void()>& step) { return CrashAfterWrites(n, step); }

// One crashed change: the key the file has before it, the key it has after
// it ("" for none), and what it does.
enum class TCrashStep { Update, Grow, Rekey };

struct TCrashCase {
  const char* Name;
  const char* OldKey;
  const char* NewKey;
  TCrashStep Step;
};

const TCrashCase kCrashCases[] = {
    {"Update", "old", "old", TCrashStep::Update},
    // Grows the file: the rollback truncates it.
    {"Grow", "old", "old", TCrashStep::Grow},
    {"Rekey", "old", "new", TCrashStep::Rekey},
    {"RekeyToNoKey", "old", "", TCrashStep::Rekey},
    {"RekeyFromNoKey", "", "new", TCrashStep::Rekey},
};

class LiteCodecCrash : public LiteCodec, public ::testing::WithParamInterface<TCrashCase> {
 public:
  std::unique_ptr<TSQLiteConnection> OpenWith(const std::string& key) {
    return Open(Path(), leAES256, key);
  }

  void RunStep() {
    const TCrashCase& c = GetParam();
    auto connection = OpenWith(c.OldKey);
    switch (c.Step) {
      case TCrashStep::Update:
        connection->ExecCommand("update t set a = a || 'y'");
        break;
      case TCrashStep::Grow:
        connection->ExecCommand(
            "insert into t(a) select printf('grown %d %.500c', id, 'g') from t where id <= 100");
        break;
      case TCrashStep::Rekey:
        connection->EncryptDatabase(c.NewKey);
        break;
    }
  }
};

// For every n, a child process stops right after its n-th write. Whenever
// that leaves a hot journal, every key but the one in force before the change
// (a wrong one, none, the new one) fails and leaves file and journal
// byte-identical; then the file opens with the old or the new key, passes the
// integrity check and holds the old or the new content.
TEST_P(LiteCodecCrash, RecoversWithTheKeyInForceAndNoOtherTouchesIt) {
  const TFastKeys fast;
  const TCrashCase& c = GetParam();
  std::string oldContent, newContent;
  {
    auto connection = OpenWith(c.OldKey);
    Fill(*connection);
    oldContent = Content(*connection);
  }
  const std::string clean = Bytes();
  RunStep();
  newContent = Content(*OpenWith(c.NewKey));
  const std::string journalPath = Path() + "-journal";
  int crashes = 0, hotChanged = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("crash after write " + std::to_string(n));
    WriteFileBytes(Path(), clean);
    std::filesystem::remove(journalPath);
    if (!CrashAfter(n, [&] { RunStep(); })) break;
    ++crashes;
    // Hot as the engine sees it: a journal whose first byte is not zero.
    const std::string journal =
        std::filesystem::exists(journalPath) ? ReadFileBytes(journalPath) : "";
    const bool hot = !journal.empty() && journal[0] != 0;
    const std::string file = Bytes();
    if (hot && file != clean) ++hotChanged;
    if (hot) {
      for (const std::string key : {"wrong", "", c.NewKey}) {
        if (key == c.OldKey) continue;
        SCOPED_TRACE("key '" + key + "'");
        EXPECT_NE(OpenError(Path(), leAES256, key), "(no error)");
        ExpectSameBytes(Bytes(), file, "database");
        ExpectSameBytes(ReadFileBytes(journalPath), journal, "journal");
      }
    }
    std::string content;
    for (const char* key : {c.OldKey, c.NewKey}) {
      try {
        auto connection = OpenWith(key);
        EXPECT_EQ(Scalar(*connection, "pragma integrity_check"), "ok");
        content = Content(*connection);
        break;
      } catch (const std::exception&) {
      }
    }
    EXPECT_TRUE(content == oldContent || content == newContent) << content;
    if (hot) {
      EXPECT_FALSE(std::filesystem::exists(journalPath));
    }
  }
  EXPECT_GT(crashes, 3);
  EXPECT_GT(hotChanged, 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, LiteCodecCrash, ::testing::ValuesIn(kCrashCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LiteCodec, TamperedHotJournalRecordFailsAndStays) {
  const TFastKeys fast;
  {
    auto connection = Open(Path(), leAES256, "k");
    Fill(*connection);
  }
  const std::string clean = Bytes();
  const std::string journalPath = Path() + "-journal";
  // A crash once the journal is synced (its record count set) and the
  // database is being overwritten.
  std::string journal;
  for (int n = 10; n < 400 && journal.empty(); n += 4) {
    WriteFileBytes(Path(), clean);
    std::filesystem::remove(journalPath);
    if (!CrashAfter(n, [&] {
          auto connection = Open(Path(), leAES256, "k");
          connection->ExecCommand("update t set a = a || 'y'");
        }))
      break;
    if (!std::filesystem::exists(journalPath)) continue;
    const std::string bytes = ReadFileBytes(journalPath);
    if (bytes.size() > 28 && ReadBE32(ByteSpan(bytes), 8) > 0 && Bytes() != clean) journal = bytes;
  }
  ASSERT_FALSE(journal.empty());
  // The first record's page image starts 4 bytes after the header sector.
  const size_t sector = size_t(ReadBE32(ByteSpan(journal), 20));
  ASSERT_GT(journal.size(), sector + 100);
  journal[sector + 100] ^= 0x04;
  WriteFileBytes(journalPath, journal);
  const std::string file = Bytes();
  EXPECT_NE(OpenError(Path(), leAES256, "k").find("disk I/O error"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(journalPath), journal);
  EXPECT_EQ(Bytes(), file);
}

// ---------------------------------------------------------------------------
// Kills on a disk that keeps what was flushed: a child process runs a change
// under the disk double (DurableDisk.h), which ends it right after its n-th
// change of a file (a write, a flush, a removal) and leaves the folder as a
// killed process, a lost cache and a torn last write would.

class LiteCodecKill : public LiteCodec {
 public:
  std::string Work() const { return Dir.File("work"); }
  std::string Cuts() const { return Dir.File("cuts"); }
  std::string Main(const std::string& folder) const { return folder + "/main.db"; }

  // Runs step in a child under the double, cut after n changes (0: never);
  // true when it was cut.
  bool CutAfter(int n, const std::function<void()>& step) const {
    return CrashedInChild([&] {
      TDurableDisk disk(Work(), n, Cuts());
      step();
    });
  }

  // The changes step makes, counted by the double in this process.
  int Changes(const std::function<void()>& step) const {
    TDurableDisk disk(Work(), 0, Cuts());
    step();
    return disk.Counted();
  }
};

// Files the tests write that hold the marker of FillRows in plain.
std::string FilesInPlain(const std::string& folder) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() &&
        ReadFileBytes(entry.path().string()).find(kMarker) != std::string::npos)
      found += entry.path().filename().string() + " ";
  return found;
}

void CopyFolder(const std::string& from, const std::string& to) {
  std::filesystem::remove_all(to);
  std::filesystem::create_directories(to);
  for (const auto& entry : std::filesystem::directory_iterator(from))
    if (entry.is_regular_file())
      std::filesystem::copy_file(entry.path(), to + "/" + entry.path().filename().string());
}

struct TKillCase {
  const char* Name;
  const char* Sql;
};

// Each change is larger than the page cache (the database is past 2 MB): the
// engine spills pages before it commits.
const TKillCase kKillCases[] = {
    // The second UPDATE keeps a statement journal inside the transaction.
    {"StatementJournal",
     "begin; update r set a = a || 'x' where id % 2 = 0; update r set b = randomblob(40); "
     "commit"},
    {"RollbackJournalPastTheCache", "update r set a = a || 'y'"},
    // Two new keyed files attached: the commit writes a super-journal.
    {"SuperJournal",
     "begin; create table a.t as select * from r where id <= 3000; create table b.t as select * "
     "from r where id > 17000; update r set a = a || 'z' where id % 5 = 0; commit"},
    {"IncrementalVacuum",
     "begin; delete from r where id % 3 = 0; pragma incremental_vacuum; commit"},
};

class LiteCodecKills : public LiteCodecKill, public ::testing::WithParamInterface<TKillCase> {};

// For sampled n from the first change to the last, the folder each cut leaves
// holds no row in plain, and its database opens with its key, passes the
// integrity check and holds the rows before or after the change; the attached
// files follow the main database's commit.
TEST_P(LiteCodecKills, AKilledChangeLeavesTheDatabaseKeyedAndWhole) {
  const TFastKeys fast;
  const TKillCase& c = GetParam();
  std::filesystem::create_directories(Work());
  {
    auto connection = Open(Main(Work()), leAES256, "k");
    connection->ExecCommand("PRAGMA auto_vacuum=INCREMENTAL");
    FillRows(*connection, 1, 20000);
  }
  ASSERT_GT(std::filesystem::file_size(Main(Work())), 2u << 20);
  const auto step = [&] {
    auto connection = Open(Main(Work()), leAES256, "k");
    sqlite3* db = connection->API().SQLite;
    for (const char* name : {"a", "b"}) {
      connection->ExecCommand("ATTACH '" + Work() + "/" + name + ".db' AS " + name);
      if (connection->API().sqlite3_key_v2(db, name, name, 1) != SQLITE_OK)
        throw Exception(sqlite3_errmsg(db));
    }
    connection->ExecCommand(c.Sql);
  };
  const auto attached = [](const std::string& path, const char* key) -> std::string {
    if (!std::filesystem::exists(path) || std::filesystem::file_size(path) == 0) return "none";
    auto connection = Open(path, leAES256, key);
    EXPECT_EQ(Scalar(*connection, "pragma integrity_check"), "ok");
    return Scalar(*connection, "select count(*) from sqlite_master") == "0"
               ? "none"
               : Scalar(*connection, "select count(*) from t");
  };
  const std::string clean = Dir.File("clean");
  CopyFolder(Work(), clean);
  std::string oldContent, newContent;
  {
    auto connection = Open(Main(Work()), leAES256, "k");
    oldContent = RowsContent(*connection);
  }
  const int changes = Changes(step);
  {
    auto connection = Open(Main(Work()), leAES256, "k");
    newContent = RowsContent(*connection);
  }
  ASSERT_NE(oldContent, newContent);
  ASSERT_GT(changes, 20);
  EXPECT_EQ(FilesInPlain(Work()), "");
  // The flushes reach the double (a lost cache keeps database pages written
  // in the change, for the hot journal to take back), and the super-journal
  // is written.
  const std::string cleanMain = ReadFileBytes(Main(clean));
  int cut = 0, lostChanged = 0, superJournals = 0;
  std::vector<int> points;
  for (int n = 1; n < changes - 3; n += n < 4 ? 1 : std::max(1, changes / 6)) points.push_back(n);
  for (int n = std::max(1, changes - 3); n <= changes; ++n) points.push_back(n);
  for (const int n : points) {
    SCOPED_TRACE("cut after change " + std::to_string(n) + " of " + std::to_string(changes));
    CopyFolder(clean, Work());
    if (!CutAfter(n, step)) continue;
    ++cut;
    for (const auto kind : TDurableDisk::kCuts) {
      SCOPED_TRACE(TDurableDisk::CutName(kind));
      const std::string folder = Cuts() + "/" + TDurableDisk::CutName(kind);
      EXPECT_EQ(FilesInPlain(folder), "");
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find("-mj") != std::string::npos) ++superJournals;
      const std::string check = Dir.File("check");
      CopyFolder(folder, check);
      if (kind == TDurableDisk::cutLost && ReadFileBytes(Main(check)) != cleanMain) ++lostChanged;
      auto connection = Open(Main(check), leAES256, "k");
      EXPECT_EQ(Scalar(*connection, "pragma integrity_check"), "ok");
      const std::string content = RowsContent(*connection);
      EXPECT_TRUE(content == oldContent || content == newContent) << content;
      connection.reset();
      // A recovered journal is gone, and no file holds a row in plain.
      EXPECT_EQ(FilesInPlain(check), "");
      if (std::string(c.Name) == "SuperJournal") {
        const bool committed = content == newContent;
        EXPECT_EQ(attached(check + "/a.db", "a"), committed ? "3000" : "none");
        EXPECT_EQ(attached(check + "/b.db", "b"), committed ? "3000" : "none");
      }
    }
  }
  EXPECT_GT(cut, 5);
  EXPECT_GT(lostChanged, 0);
  if (std::string(c.Name) == "SuperJournal") {
    EXPECT_GT(superJournals, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, LiteCodecKills, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// An independent decoder written from the format in LiteCodec.h, with
// Python's hashlib and hmac and the cryptography package's ciphers.

const char* const kDecoder = R"(
import hashlib, hmac, sys, warnings
warnings.simplefilter('ignore')
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
source, target, cipher, password = sys.argv[1:5]
sizes = {'AES256': 32, 'Blowfish': 16, 'RC4': 16}
data = bytearray(open(source, 'rb').read())
size = int.from_bytes(data[16:18], 'big')
salt = bytes(data[0:16])
material = hashlib.pbkdf2_hmac('sha1', password.encode(), salt, 10000, sizes[cipher] + 20)
key, mac_key = material[:sizes[cipher]], material[sizes[cipher]:]
if cipher == 'AES256':
    algorithm, block = algorithms.AES(key), 16
elif cipher == 'Blowfish':
    algorithm, block = algorithms.Blowfish(key), 8
def rc4(nonce, data):
    # A fresh key per write; the stream's first 768 bytes are dropped.
    page_key = hmac.new(key, nonce, 'sha1').digest()
    stream = Cipher(algorithms.ARC4(page_key), None).encryptor().update(bytes(768 + len(data)))
    return bytes(a ^ b for a, b in zip(data, stream[768:]))
def ctr(nonce, data):
    # CTR from the ECB primitive: the counter is the whole block, big-endian.
    start = int.from_bytes(nonce[:block], 'big')
    count = (len(data) + block - 1) // block
    counters = b''.join(((start + i) % (1 << (8 * block))).to_bytes(block, 'big')
                        for i in range(count))
    encryptor = Cipher(algorithm, modes.ECB()).encryptor()
    stream = encryptor.update(counters) + encryptor.finalize()
    return bytes(a ^ b for a, b in zip(data, stream))
out = bytearray()
for index in range(len(data) // size):
    page = bytes(data[index * size:(index + 1) * size])
    trailer = size - 48
    nonce = page[trailer:trailer + 16]
    mac = hmac.new(mac_key, (index + 1).to_bytes(8, 'big') + page[:size - 20], 'sha1').digest()
    if mac != page[size - 20:]:
        sys.exit('page %d does not authenticate' % (index + 1))
    start = 24 if index == 0 else 0
    plain = bytearray(page)
    plain[start:trailer] = (rc4 if cipher == 'RC4' else ctr)(nonce, page[start:trailer])
    plain[trailer:] = bytes(48)
    if index == 0:
        plain[0:16] = b'SQLite format 3\x00'
    out += plain
open(target, 'wb').write(out)
print('decoded', len(data) // size)
)";

TEST_F(LiteCodec, AnIndependentDecoderReadsAes256BlowfishAndRc4Files) {
  for (const auto& c : {kCiphers[4], kCiphers[1], kCiphers[6]}) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Path());
    {
      auto connection = Open(Path(), c.Algorithm, "password-1");
      Fill(*connection);
    }
    const std::string plain = Dir.File("plain.db");
    std::filesystem::remove(plain);
    WriteFileBytes(Dir.File("decode.py"), kDecoder);
    int status = 0;
    const std::string out =
        RunCommand(std::string(DebianPython()) + " '" + Dir.File("decode.py") + "' '" + Path() +
                       "' '" + plain + "' " + c.Name + " 'password-1' 2>&1",
                   &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(RunCommand("sqlite3 '" + plain +
                         "' 'pragma integrity_check; select a from t where id = 1'"),
              std::string("ok\n") + kMarker + "\n");
  }
}

}  // namespace
}  // namespace vex::test
