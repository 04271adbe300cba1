/*
 * Exercises TSQLite3API, a record of SQLite entry points, in several states: unbound, bound to the
 * engine linked into the program, loaded from a library by name, and assigned from another record.
 * Calls expected to fail go through MessageOf, which turns the exception into text to compare. The
 * last two tests cover error reporting, from a bare code and from a live handle. Direct mode is
 * chosen before Initialize, which does the binding.
 */
#include "LiteCall.h"

#include <gtest/gtest.h>

#include <string>

#include "Exceptions.h"
#include "LiteVfs.h"

namespace vex {
namespace {

std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// The null handles never reach an engine, as the unbound entry points raise first; the key
// function has a message of its own.
TEST(LiteCall, UninitialisedRecordRaisesOnEveryCall) {
  TSQLite3API api;
  EXPECT_FALSE(api.Initialized());
  EXPECT_EQ(MessageOf([&] { api.sqlite3_libversion(); }), "SQLite function is not linked");
  EXPECT_EQ(MessageOf([&] { api.sqlite3_vtab_config(nullptr, 1, 0); }),
            "SQLite function is not linked");
  EXPECT_EQ(MessageOf([&] { api.sqlite3_key(nullptr, "k", 1); }),
            "SQLite DLL that you are using does not support SQLite database encryption. \r"
            "Please download a new DLL or recompile the existing one with encryption support. ");
  EXPECT_FALSE(api.IsMetaDataAPIAvailable());
  // Starts at -1 so that the 0 can only come from the call.
  int code = -1;
  api.GetLiteErrorCode(code);
  EXPECT_EQ(code, 0);
}

TEST(LiteCall, DirectModeBindsTheLinkedEngineOnce) {
  TSQLite3API api;
  api.SetDirect(true);
  api.Initialize();
  ASSERT_TRUE(api.Initialized());
  EXPECT_EQ(api.sqlite3_libversion_number(), sqlite3_libversion_number());
  EXPECT_TRUE(api.IsMetaDataAPIAvailable());
  // A second Initialize must leave the bound pointer as it is.
  auto* before = api.sqlite3_open_v2;
  api.Initialize();
  EXPECT_EQ(api.sqlite3_open_v2, before);
  // The linked engine keys through the codec of our VFS layer.
  EXPECT_TRUE(TSQLite3API::IsNotLinked(api.sqlite3_open_v2) == false);
  EXPECT_EQ(api.sqlite3_key, &LiteCodecKey);
  EXPECT_EQ(api.sqlite3_key_v2, &LiteCodecKeyV2);
  EXPECT_EQ(api.sqlite3_rekey, &LiteCodecRekey);
  EXPECT_EQ(api.sqlite3_rekey_v2, &LiteCodecRekeyV2);
  api.UnInitialize();
  EXPECT_FALSE(api.Initialized());
}

TEST(LiteCall, LibraryModeLoadsTheEngineByName) {
  TSQLite3API api;
  api.Initialize();  // "sqlite3.dll", the platform's name of the engine library
  EXPECT_EQ(api.ClientLibrary(), "sqlite3.dll");
  EXPECT_NE(api.hLiteLib, nullptr);
  // The std::string makes this compare characters and not addresses, since a loaded library keeps
  // its own copy of the text. It holds only when both engines have the same version.
  EXPECT_EQ(std::string(api.sqlite3_libversion()), sqlite3_libversion());
  api.UnInitialize();
  EXPECT_EQ(api.hLiteLib, nullptr);

  TSQLite3API missing;
  missing.SetClientLibrary("no-such-engine.dll");
  EXPECT_EQ(MessageOf([&] { missing.Initialize(); }),
            "Cannot load client library: no-such-engine.dll");
  EXPECT_FALSE(missing.Initialized());
}

// The handle and the pointers are copied, but the copy reports neither initialised nor direct.
TEST(LiteCall, AssignCopiesHandleAndEntryPoints) {
  TSQLite3API source;
  source.SetDirect(true);
  source.Initialize();
  source.SQLite = reinterpret_cast<sqlite3*>(&source);  // any address; never called
  TSQLite3API copy;
  copy.Assign(source);
  EXPECT_EQ(copy.SQLite, source.SQLite);
  EXPECT_EQ(copy.sqlite3_step, source.sqlite3_step);
  EXPECT_FALSE(copy.Initialized());
  EXPECT_FALSE(copy.Direct());
  source.SQLite = nullptr;
}

TEST(LiteCall, ErrorTextsByCode) {
  // An extended code is the primary code plus 256 times a detail number: 261 is 5 + 256 * 1 and
  // 3594 is 10 + 256 * 14. 2067, which is 19 + 256 * 8, is a real engine code too, but has no
  // predefined text here.
  const struct {
    int Code;
    const char* Text;
  } cases[] = {
      {0, "not an error"},
      {1, "SQL error or missing database"},
      {16, "Database is empty "},
      {19, "Abort due to constraint violation"},
      {26, "File opened that is not a database file"},
      {27, "Unknown error"},
      {100, "sqlite3_step() has another row ready"},
      {101, "sqlite3_step() has finished executing"},
      {-1, "Unknown error"},
      {261, "SQLite extended error: SQLITE_BUSY_RECOVERY"},
      {266, "SQLite extended error: SQLITE_IOERR_READ"},
      {3594, "SQLite extended error: SQLITE_IOERR_CHECKRESERVEDLOCK"},
      {5642, "SQLite extended error: SQLITE_IOERR_SEEK"},
      {2067, "Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    std::string text;
    TSQLite3API::GetPredefinedErrorMsg(c.Code, text);
    EXPECT_EQ(text, c.Text);
  }
  // The names are the engine's own names of those codes.
  EXPECT_EQ(SQLITE_IOERR_SEEK, 5642);
  EXPECT_EQ(SQLITE_BUSY_RECOVERY, 261);
  EXPECT_EQ(SQLITE_CANTOPEN_ISDIR, 526);
}

TEST(LiteCall, ExtendedErrorOfAHandle) {
  TSQLite3API api;
  api.SetDirect(true);
  api.Initialize();
  ASSERT_EQ(api.sqlite3_open_v2(":memory:", &api.SQLite, SQLITE_OPEN_READWRITE, nullptr), 0);
  api.sqlite3_extended_result_codes(api.SQLite, 1);
  char* error = nullptr;
  // The linked engine's own sqlite3_exec can take this handle because direct mode opened it with
  // that same engine.
  sqlite3_exec(api.SQLite, "create table t(a unique); insert into t values(1)", nullptr, nullptr,
               nullptr);
  EXPECT_NE(sqlite3_exec(api.SQLite, "insert into t values(1)", nullptr, nullptr, &error), 0);
  sqlite3_free(error);
  // The error is read from the handle, so no other statement may run on it after the failed
  // insert. The unique violation is the extended code 2067, not the plain 19.
  int code = 0;
  api.GetLiteErrorCode(code);
  EXPECT_EQ(code, 2067);
  std::string message;
  api.GetLiteErrorMsg(message);
  EXPECT_EQ(message, "UNIQUE constraint failed: t.a");
  api.sqlite3_close(api.SQLite);
  api.SQLite = nullptr;
}

}  // namespace
}  // namespace vex
