/*
 * Opens, configures and closes SQLite connections, runs transactions and key changes on them, and
 * checks how date and time texts from the engine become date-time numbers. Tests of a failing or
 * unopened connection build their own object, while the others use the connection the fixture has
 * opened. The date tests set a general reader beside a faster path and demand equal results to the
 * bit, over hand-picked texts and many generated ones. The code page is state of the whole
 * process, so tests that change it save it first and put it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CodePages.h"
#include "LiteClasses.h"
#include "LiteTestSupport.h"
#include "LiteVfs.h"
#include "TempDir.h"

namespace vex::test {
namespace {

TEST(LiteConnection, OpenFlagsFollowTheSettings) {
  // Never connected: the flags are worked out from the properties alone. 0x40 is present in both
  // results. The shared cache setting exchanges 0x40000 for 0x20000, and forced creation adds 0x4
  // to the 0x2 of the default mode.
  TSQLiteConnection connection;
  connection.SetProp(prLiteConnectMode, Variant(int32_t{cmReadOnly}));
  EXPECT_EQ(connection.OpenFlags(), 0x1 | 0x40000 | 0x40);
  connection.SetProp(prLiteConnectMode, Variant(int32_t{cmDefault}));
  connection.SetProp(prForceCreateDatabase, Variant(true));
  connection.SetProp(prEnableSharedCache, Variant(true));
  EXPECT_EQ(connection.OpenFlags(), 0x2 | 0x4 | 0x20000 | 0x40);
}

// The engine keeps no memory statistics: they would take a global mutex
// around each of its allocations, and nothing here reads them.
TEST_F(LiteFixture, EngineKeepsNoMemoryStatistics) {
  Exec("create table t(a)");
  // Makes the engine allocate well over nothing, so a counter that was running could not still
  // read 0 below.
  Exec("insert into t values(randomblob(10000))");
  EXPECT_EQ(sqlite3_memory_used(), 0);
  EXPECT_EQ(sqlite3_memory_highwater(0), 0);
}

TEST(LiteConnection, MissingFileFailsWithTheEngineMessageAndThePath) {
  TTempDir dir;
  TSQLiteConnection connection;
  connection.SetProp(prStaticLibrary, Variant(true));
  // The directory exists but the file does not. Without prForceCreateDatabase the open must fail
  // and not create an empty database.
  connection.SetProp(prDatabase, StringToProp(dir.File("none.db")));
  // Caught by hand and not through ErrorText, because the error code is checked along with the
  // message.
  try {
    connection.Connect("");
    FAIL() << "connected to a missing file";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_CANTOPEN);
    EXPECT_EQ(e.Message(), "unable to open database file: " + dir.File("none.db"));
  }
  // After a failed open the object must be back in its unconnected state, with no handle left
  // behind.
  EXPECT_FALSE(connection.GetConnected());
  EXPECT_EQ(connection.Handle(), nullptr);
}

TEST(LiteConnection, NotADatabaseFailsAtTheCatalogueRead) {
  TTempDir dir;
  // The file exists, so opening it succeeds: SQLite reads the header only when it first needs the
  // content. The error therefore comes from the first read after the open.
  WriteFileBytes(dir.File("junk.db"), std::string(4096, 'x'));
  TSQLiteConnection connection;
  connection.SetProp(prStaticLibrary, Variant(true));
  connection.SetProp(prDatabase, StringToProp(dir.File("junk.db")));
  EXPECT_EQ(ErrorText([&] { connection.Connect(""); }), "file is not a database");
  EXPECT_FALSE(connection.GetConnected());
  // Here the engine had already handed out a handle, which has to be given up again when the later
  // read fails.
  EXPECT_EQ(connection.Handle(), nullptr);
}

TEST(LiteConnection, StaticLibrarySettingsAndVersions) {
  TSQLiteConnection connection;
  Variant algorithm;
  // A new connection starts with triple DES before any property is set, so the leDefault seen at
  // the end comes from switching the static library off.
  connection.GetProp(prEncryptionAlgorithm, algorithm);
  EXPECT_EQ(algorithm.ToInt32(), leTripleDES);
  connection.SetProp(prStaticLibrary, Variant(true));
  EXPECT_EQ(connection.GetServerVersionFull(),
            std::string(sqlite3_libversion()) + " (direct access)");
  // Turning it off resets the cipher to none.
  connection.SetProp(prStaticLibrary, Variant(false));
  connection.GetProp(prEncryptionAlgorithm, algorithm);
  EXPECT_EQ(algorithm.ToInt32(), leDefault);
  EXPECT_EQ(connection.GetServerVersionFull(), sqlite3_libversion());
}

TEST(LiteConnection, KeyWithoutAlgorithmFailsBeforeTheEngine) {
  TSQLiteConnection connection;
  connection.SetProp(prStaticLibrary, Variant(true));
  connection.SetProp(prEncryptionAlgorithm, Variant(int32_t{leDefault}));
  connection.SetProp(prEncryptionKey, StringToProp("secret"));
  EXPECT_EQ(ErrorText([&] { connection.Connect(""); }),
            "The EncryptionKey property must be empty when no encryption algorithm specified");
  // The engine's functions were not yet loaded, which shows that the settings were checked first.
  EXPECT_FALSE(connection.API().Initialized());
}

TEST_F(LiteFixture, ConnectRunsTheStartUpPragmas) {
  auto pragma = [&](const std::string& sql) {
    std::unique_ptr<TCRRecordSet> rs = Connection->OpenRecordSet(sql);
    TDataHelper helper(rs.get());
    helper.AllocBuffer();
    EXPECT_TRUE(helper.NextRecord());
    return helper.GetFieldValue(1).ToInt64();
  };
  EXPECT_EQ(pragma("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(pragma("PRAGMA read_uncommitted"), 0);
  // Changed on an open connection, both settings take effect at once, without connecting again.
  Connection->SetProp(prForeignKeys, Variant(false));
  Connection->SetProp(prReadUncommitted, Variant(true));
  EXPECT_EQ(pragma("PRAGMA foreign_keys"), 0);
  EXPECT_EQ(pragma("PRAGMA read_uncommitted"), 1);
  // Busy time-out applies at once while connected.
  Connection->SetProp(prBusyTimeout, Variant(int32_t{1234}));
  EXPECT_EQ(pragma("PRAGMA busy_timeout"), 1234);
  // Expression depth limit of static mode.
  EXPECT_EQ(Connection->Limit(SQLITE_LIMIT_EXPR_DEPTH, -1), 1000);
  // 0 stands for a database that can be written, and -1 for a name this connection does not know.
  EXPECT_EQ(Connection->GetDatabaseReadOnly(""), 0);
  EXPECT_EQ(Connection->GetDatabaseReadOnly("nodb"), -1);
}

TEST_F(LiteFixture, CharacterWidthFollowsTheCodePage) {
  const unsigned saved = GetACP();
  // Width is the largest number of bytes one character can take in the code page: 1 for a
  // single-byte page such as 1251, 4 for UTF-8 (65001).
  const struct {
    unsigned CodePage;
    int Width;
  } cases[] = {{1251, 1}, {932, 2}, {936, 2}, {20932, 3}, {65001, 4}, {54936, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CodePage);
    SetACP(c.CodePage);
    // The connection is opened anew after each change of code page, so that the width is worked
    // out with that page in force.
    Connection->Disconnect();
    Connection->Connect("");
    EXPECT_EQ(Connection->CharLength(), c.Width);
  }
  // Put back before the last part. The checks in the loop are EXPECT and not ASSERT, so a wrong
  // width does not return early and leave the changed page to later tests.
  SetACP(saved);
  Connection->SetProp(prUseUnicode, Variant(true));
  Connection->Disconnect();
  Connection->Connect("");
  EXPECT_EQ(Connection->CharLength(), 1);
}

TEST_F(LiteFixture, BorrowedHandleSurvivesDisconnect) {
  Exec("create table t(a)");
  TSQLiteConnection borrower;
  // The borrower uses the very same handle but does not own it. Its Disconnect has to drop the
  // handle without closing it, or the owner's next statement would fail.
  borrower.AssignConnect(Connection.get());
  EXPECT_TRUE(borrower.GetConnected());
  EXPECT_EQ(borrower.Handle(), Connection->Handle());
  borrower.ExecCommand("insert into t values(1)");
  borrower.Disconnect();
  Exec("insert into t values(2)");  // the owner's handle is still open
  EXPECT_EQ(Oracle("select count(*) from t"), "2\n");
}

TEST_F(LiteFixture, ErrorsCarryExtendedCodes) {
  // Each column carries a different constraint, so every failing insert below breaks exactly one
  // of them.
  Exec("create table t(a integer primary key, b unique, c check (c > 0))");
  Exec("insert into t values(1, 1, 1)");
  // An extended code holds the primary code in its low byte: 1555 is 6 * 256 + 19, 2067 is 8 * 256
  // + 19 and 275 is 256 + 19. All three are constraint failures, so even the check constraint
  // counts as a key violation.
  const struct {
    const char* Sql;
    int Code;
    bool KeyViolation;
  } cases[] = {
      {"insert into t values(1, 2, 1)", 1555, true},  // primary key
      {"insert into t values(2, 1, 1)", 2067, true},  // unique
      {"insert into t values(3, 3, -1)", 275, true},  // check
      {"select * from nowhere", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    try {
      Exec(c.Sql);
      // ADD_FAILURE and not FAIL, so that the remaining statements are still tried.
      ADD_FAILURE() << "no error";
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
      EXPECT_EQ(e.IsKeyViolation(), c.KeyViolation);
      EXPECT_FALSE(e.IsFatalError());
    }
  }
}

TEST(LiteError, KeyViolationIsThePrimaryConstraintCode) {
  // 23 shares the bits of 19 but is "Authorization denied".
  const struct {
    int Code;
    bool Expected;
  } cases[] = {{19, true}, {2067, true}, {1555, true}, {23, false}, {1, false}, {51, false}};
  // The low byte has to be compared as a whole. In binary 19 is 10011 and 23 is 10111, so a test
  // for the bits of 19 would also accept 23, and likewise 51, which is 110011. For 2067 the low
  // byte is exactly 19.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(ESQLiteError(c.Code, "x").IsKeyViolation(), c.Expected);
  }
}

TEST_F(LiteFixture, TransactionsCommitAndRollBack) {
  Exec("create table t(a)");
  TSQLiteTransaction transaction;
  // A transaction acts on the connections added to it and refuses to start with none.
  EXPECT_EQ(ErrorText([&] { transaction.StartTransaction(); }),
            "There are no connections in the transaction");
  transaction.AddConnection(Connection.get());
  transaction.StartTransaction();
  Exec("insert into t values(1)");
  transaction.Savepoint("s1");
  Exec("insert into t values(2)");
  // Undoes the insert of 2 but leaves the transaction open, so the commit that follows still
  // stores 1.
  transaction.RollbackToSavepoint("s1");
  transaction.Commit();
  EXPECT_EQ(Oracle("select group_concat(a) from t"), "1\n");
  // The same object can start again once it has been committed.
  transaction.StartTransaction();
  Exec("insert into t values(3)");
  transaction.Rollback();
  EXPECT_EQ(Oracle("select count(*) from t"), "1\n");
  // Setting the level is accepted; the refusal comes when the transaction starts.
  transaction.SetProp(prIsolationLevel, Variant(int32_t{ilCustom}));
  EXPECT_EQ(ErrorText([&] { transaction.StartTransaction(); }),
            "Unsupported transaction isolation level");
}

// A key entry that records what reaches it.
std::vector<std::string> gKeys;
// Stands in for the engine's key functions and shares their signature. The bytes are copied by the
// given length, so neither a terminating zero nor the caller's buffer is relied on afterwards.
// SQLITE_OK lets the caller carry on as if the key had been taken.
int RecordKey(sqlite3*, const void* key, int length) {
  gKeys.emplace_back(static_cast<const char*>(key), static_cast<size_t>(length));
  return SQLITE_OK;
}

TEST_F(LiteFixture, KeyBytesReachTheKeyEntry) {
  const unsigned saved = GetACP();
  SetACP(65001);
  // The list is global, because a plain function pointer carries no state, and would otherwise
  // keep the entries of an earlier run.
  gKeys.clear();
  // One recorder serves both entries, so only the order in gKeys tells the calls apart.
  Connection->API().sqlite3_key = &RecordKey;
  Connection->API().sqlite3_rekey = &RecordKey;
  Connection->SetProp(prEncryptionAlgorithm, Variant(int32_t{leAES128}));
  Connection->SetProp(prEncryptionKey, StringToProp("ключ"));
  // The pragma goes to the VFS; the key bytes to the recording entries.
  Connection->EncryptDatabase("新");
  SetACP(saved);
  // The page was restored just before this, since a failing ASSERT returns from the test. Two
  // calls are expected: first the current key, then the new one.
  ASSERT_EQ(gKeys.size(), 2u);
  EXPECT_EQ(gKeys[0], "ключ");  // 8 bytes, 4 characters
  EXPECT_EQ(gKeys[0].size(), 8u);
  EXPECT_EQ(gKeys[1], "新");
  // One character, three bytes in UTF-8. A length counted in characters would have cut off both
  // keys, the first to 4 of its 8 bytes.
  EXPECT_EQ(gKeys[1].size(), 3u);
}

TEST_F(LiteFixture, LinkedEngineKeysThroughOurCodec) {
  // Comparing addresses shows that the linked engine's entries lead to the codec's functions
  // before any key is used.
  EXPECT_EQ(Connection->API().sqlite3_key, &LiteCodecKey);
  EXPECT_EQ(Connection->API().sqlite3_rekey_v2, &LiteCodecRekeyV2);
  Connection->SetProp(prEncryptionAlgorithm, Variant(int32_t{leAES128}));
  // "(no error)" is what ErrorText returns when nothing was thrown, so here it means success.
  EXPECT_EQ(ErrorText([&] { Connection->EncryptDatabase("k"); }), "(no error)");
}

TEST(LiteDateTime, EngineTextsBecomeDateTimes) {
  std::string fraction;
  // Fixes the separators and formats and leaves the type, the text and the native flag to vary.
  // The reader gives the fraction's digits back through the shared string.
  auto value = [&](Word type, const std::string& text, bool native = true) {
    return StrToDateTimeValue(type, text, '-', fraction, native, "hh:nn:ss", "yyyy-mm-dd", ':');
  };
  EXPECT_DOUBLE_EQ(value(dtDateTime, "2020-01-20 12:30:45"),
                   EncodeDate(2020, 1, 20) + EncodeTime(12, 30, 45, 0));
  EXPECT_EQ(fraction, "");
  EXPECT_DOUBLE_EQ(value(dtDateTime, "2020-01-20 12:30:45.5"),
                   EncodeDate(2020, 1, 20) + EncodeTime(12, 30, 45, 0));
  EXPECT_EQ(fraction, "5");
  EXPECT_DOUBLE_EQ(value(dtDateTime, "2020-01-20 12:30:45.1234"),
                   EncodeDate(2020, 1, 20) + EncodeTime(12, 30, 45, 0));
  // The digits are cut to three, not rounded. They are not part of the returned value either,
  // which stays at the whole second.
  EXPECT_EQ(fraction, "123");
  EXPECT_DOUBLE_EQ(value(dtDate, "2020-01-20 12:30:45"), EncodeDate(2020, 1, 20));
  EXPECT_NEAR(value(dtTime, "12:30:45"), EncodeTime(12, 30, 45, 0), 1e-9);
  // One separator: a Julian day number (julianday('2000-01-01 12:00') = 2451545.0).
  EXPECT_NEAR(value(dtDateTime, "2451545.25"), EncodeDate(2000, 1, 1) + 0.75, 1e-9);
  // Julian days begin at noon, so the .25 above means 18:00, or 0.75 of a calendar day. With
  // native dates off the number is taken as the date-time itself.
  EXPECT_DOUBLE_EQ(value(dtDateTime, "2451545.25", false), 2451545.25);
  // No separator: Unix seconds, or days without native dates.
  EXPECT_NEAR(value(dtDateTime, "86400"), EncodeDate(1970, 1, 2), 1e-9);
  // 86400 seconds are one day, hence 1970-01-02 above. The same kind of text without native dates
  // is a count of days and comes back unchanged.
  EXPECT_DOUBLE_EQ(value(dtDateTime, "36526", false), 36526);
  // A text that cannot be read gives 0 and raises no error, whether it has separators or not.
  EXPECT_EQ(value(dtDateTime, "x"), 0);
  EXPECT_EQ(value(dtDateTime, "not-a-date"), 0);
}

// The engine's own date and time texts are read without the general
// reading's format settings: the value is the general reading's, to the
// bit, for every such text, and texts of any other shape still go the
// general way.
TEST(LiteDateTime, TheEnginesOwnTextsReadAsTheGeneralReading) {
  // A copy of the global settings is changed, so other tests are not affected.
  TFormatSettings settings = FormatSettings();
  settings.DateSeparator = '-';
  settings.ShortDateFormat = "yyyy-mm-dd";
  settings.TimeSeparator = ':';
  settings.ShortTimeFormat = "hh:nn:ss";
  settings.LongTimeFormat = "hh:nn:ss";
  settings.DecimalSeparator = '.';
  // The value to compare with. Failure and a result that is not finite both become 0, which is
  // also what StrToDateTimeValue returns for a text it cannot read.
  auto general = [&](const std::string& text) {
    TDateTime value = 0;
    return TryStrToDateTime(text, value, settings) && std::isfinite(value) ? value : 0.0;
  };
  // Covers the ends of the year range, the days around day zero, leap and non-leap February,
  // fields out of range, and shapes that are nearly right: extra blanks, a missing digit, a T or
  // slashes.
  std::vector<std::string> texts = {
      "0001-01-01",          "9999-12-31",          "1899-12-30",           "1899-12-29",
      "1800-06-15 12:00:00", "1899-12-29 23:59:59", "2024-02-29",           "2023-02-29",
      "2024-02-30",          "2024-13-01",          "2024-00-10",           "2024-01-00",
      "2024-01-01 24:00:00", "2024-01-01 23:60:00", "2024-01-01 23:59:60",  " 2024-01-01",
      "2024-01-01 ",         "2024-1-01",           "2024-01-01  10:00:00", "2024-01-01T10:00:00",
      "2024/01/01",          "2024-01-01 1:00:00",  "0000-01-01",           "2024-0a-01"};
  for (const char* time : {"1:00:00", "12:0a:00", " 12:00:00", "12:00:00 "})
    texts.emplace_back(time);
  // Every time of day and the fields just out of range.
  for (unsigned hour = 0; hour < 26; ++hour)
    for (unsigned minute = 0; minute < 61; ++minute)
      for (unsigned second = 0; second < 61; ++second) {
        // Hours reach 25 and minutes and seconds 60, so 24:00:00 and 23:59:60 are among the 26 *
        // 61 * 61 = 96746 texts.
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", hour, minute, second);
        texts.emplace_back(text);
      }
  // The seed is fixed, so a failing text turns up again when the same build is run again.
  std::mt19937 rng(73);
  for (int i = 0; i < 20000; ++i) {
    char text[32];
    // Each field may go just past its range, such as month 0 or 13 and day 0 or 32, so good and
    // bad dates are mixed.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(rng() % 10000),
                  unsigned(rng() % 14), unsigned(rng() % 33), unsigned(rng() % 25),
                  unsigned(rng() % 61), unsigned(rng() % 61));
    texts.emplace_back(text);
    // The first ten characters are the date alone.
    texts.emplace_back(std::string(text, 10));
  }
  std::string fraction;
  for (const std::string& text : texts) {
    const TDateTime value =
        StrToDateTimeValue(dtDateTime, text, '-', fraction, false, "hh:nn:ss", "yyyy-mm-dd", ':');
    // Exact equality on purpose: a difference in the last bit would already mean that the two
    // readings calculate differently.
    ASSERT_EQ(value, general(text)) << text;
  }
}

// A fetch reads the engine's own date texts in one pass (TryReadEngineDateText)
// and leaves every other text to StrToDateTimeValue: where it reads one, it
// gives StrToDateTimeValue's value of each data type to the bit, and the
// milliseconds and presence of its fraction.
TEST(LiteDateTime, TheOnePassReadingGivesTheGeneralValueAndFraction) {
  // The general reading's milliseconds: the fraction's digits padded to three.
  auto generalMilliseconds = [](const std::string& fraction) {
    // "5" becomes "500" and "05" becomes "050", that is 50 ms. A fraction of three digits is left
    // as it is.
    return fraction.empty() ? 0 : std::stoi((fraction + "00").substr(0, 3));
  };
  // Further digits are dropped, so .1239 gives 123 and .999999 gives 999 and never carries into
  // the next second. A fraction of .000 is present and yet 0 ms, which is why its presence is
  // reported apart from its value.
  const struct {
    const char* text;
    bool read;  // read in one pass; else left to the general reading
    int milliseconds;
  } cases[] = {
      {"2020-01-20", true, 0},
      {"2020-01-20 12:30:45", true, 0},
      {"2020-01-20 12:30:45.5", true, 500},
      {"2020-01-20 12:30:45.05", true, 50},
      {"2020-01-20 12:30:45.123", true, 123},
      {"2020-01-20 12:30:45.1239", true, 123},
      {"2020-01-20 12:30:45.000", true, 0},
      {"2020-01-20 12:30:45.999999", true, 999},
      {"1899-12-29 10:00:00.25", true, 250},
      {"00:00:00", true, 0},
      {"12:30:45", true, 0},
      {"12:30:45.5", true, 500},
      {"23:59:59.999", true, 999},
      {"12:30:45.1239", true, 123},
      {"0001-01-01 00:00:00", true, 0},
      {"9999-12-31 23:59:59.999", true, 999},
      // Other shapes, bad fields and bad fractions go the general way.
      {"2020-01-20 12:30:45.", false, 0},
      {"2020-01-20 12:30:45.5Z", false, 0},
      {"2020-01-20 12:30:45.5 ", false, 0},
      {"2020-01-20 12:30:45.1a3", false, 0},
      {"2020-01-20 12:30:45,5", false, 0},
      {"2020-01-20.5", false, 0},
      {"2020-01-20T12:30:45", false, 0},
      {"2020-02-30 12:30:45.5", false, 0},
      {"2020-01-20 24:00:00", false, 0},
      {"0000-01-01", false, 0},
      {"12:30:45.", false, 0},
      {"12:30:45.5Z", false, 0},
      {"24:00:00", false, 0},
      {"12:30:60.5", false, 0},
      {"1:30:45", false, 0},
      {"12:30", false, 0},
      {"2451545.25", false, 0},
      {"86400", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (const Word type : {dtDate, dtTime, dtDateTime}) {
      SCOPED_TRACE(type);
      // The outputs start at -1, a value no accepted text here yields, so one that was left unset
      // is noticed.
      TDateTime value = -1;
      int milliseconds = -1;
      bool hasFraction = false;
      const bool read = TryReadEngineDateText(type, c.text, value, milliseconds, hasFraction);
      // Whether a text is accepted depends on its shape and fields and not on the data type asked
      // for.
      ASSERT_EQ(read, c.read);
      // A rejected text leaves nothing to compare; such texts are the general reader's work.
      if (!read) continue;
      std::string fraction;
      const TDateTime general =
          StrToDateTimeValue(type, c.text, '-', fraction, true, "hh:nn:ss", "yyyy-mm-dd", ':');
      EXPECT_EQ(value, general);
      EXPECT_EQ(milliseconds, c.milliseconds);
      EXPECT_EQ(milliseconds, generalMilliseconds(fraction));
      // The general reader shows a missing fraction as an empty string, and the flag has to say
      // the same.
      EXPECT_EQ(hasFraction, !fraction.empty());
    }
  }
  // Many texts of the engine's shapes (date and time, date, time), good and
  // bad fields, with and without fractions.
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    char text[48];
    // The number of fraction digits to keep, 0 to 5 of the six that are printed.
    const int digits = static_cast<int>(rng() % 6);
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%06u", unsigned(rng() % 10000),
                  unsigned(rng() % 14), unsigned(rng() % 33), unsigned(rng() % 25),
                  unsigned(rng() % 61), unsigned(rng() % 61), unsigned(rng() % 1000000));
    // Date and time take 19 characters and the point is the 20th. No digits means 19 and no point;
    // two digits mean 22.
    const std::string full(text, digits == 0 ? 19 : 20 + static_cast<size_t>(digits));
    // Each text is tried whole, as its date alone and as its time with the fraction, so one bad
    // field may spoil one part and not the other.
    for (const std::string& t : {full, full.substr(0, 10), full.substr(11)}) {
      std::string fraction;
      const TDateTime general =
          StrToDateTimeValue(dtDateTime, t, '-', fraction, true, "hh:nn:ss", "yyyy-mm-dd", ':');
      TDateTime value = 0;
      int milliseconds = 0;
      bool hasFraction = false;
      // A refusal is right only when the general reader finds no date either. Without the check
      // that follows, a fast path that refused good texts would go unnoticed.
      if (!TryReadEngineDateText(dtDateTime, t, value, milliseconds, hasFraction)) {
        // Left over only where the fields make no date.
        ASSERT_EQ(general, 0) << t;
        continue;
      }
      ASSERT_EQ(value, general) << t;
      ASSERT_EQ(milliseconds, generalMilliseconds(fraction)) << t;
      ASSERT_EQ(hasFraction, !fraction.empty()) << t;
    }
  }
}

}  // namespace
}  // namespace vex::test
