// The call layer: the success test, the error class, loading the driver
// manager and the stub of a missing export.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CodePages.h"
#include "ODBCCall.h"
#include "ODBCClasses.h"
#include "ODBCError.h"
#include "OdbcTestSupport.h"

namespace vex::test {
namespace {

// Only the low 16 bits of a code count: 0x10000 reads as 0 and 0x10001 as 1, both successes, while
// -1 and 0xFFFF share the same low bits and both fail. A positive code other than 1, such as 2, 99
// or 100, is an error as well.
TEST(OdbcCallTest, SuccessTestTakesTheLow16Bits) {
  struct {
    int code;
    bool error;
  } cases[] = {{0, false}, {1, false},  {-1, true},       {-2, true},       {2, true},
               {99, true}, {100, true}, {0x10000, false}, {0x10001, false}, {0xFFFF, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(IsODBCError(c.code), c.error);
  }
}

// The test goes by the leading "23" of the state, so 23505 counts as well as 23000. The empty and
// the one-character state must give false although they are shorter than the class.
TEST(OdbcCallTest, KeyViolationIsClass23Only) {
  struct {
    const char* state;
    bool keyViolation;
  } cases[] = {{"23000", true}, {"23505", true}, {"42601", false}, {"", false}, {"2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // The return code -1 and the native code 7 differ on purpose: ErrorCode has to give the
    // driver's native code, and ReturnCode the result of the call.
    EODBCError error(-1, "message", c.state, 7);
    EXPECT_EQ(error.IsKeyViolation(), c.keyViolation);
    EXPECT_FALSE(error.IsFatalError());
    EXPECT_EQ(error.NativeErrorCode(), 7);
    EXPECT_EQ(error.ErrorCode(), 7);
    EXPECT_EQ(error.ReturnCode(), -1);
  }
}

// The driver manager name is process-wide: each case restores it.
class OdbcDriverManagerTest : public ::testing::Test {
 protected:
  // TearDown runs even when a test leaves early on FAIL, so a made-up library name does not reach
  // the next test.
  void TearDown() override { SetDriverManagerName("odbc32.dll"); }
};

// Setting an unknown name raises nothing; the load is tried in Connect. The narrower handler
// stands first, so that an ODBC error is not mistaken for the plain load failure.
TEST_F(OdbcDriverManagerTest, MissingLibraryIsNamed) {
  SetDriverManagerName("nosuchdm.dll");
  TODBCConnection connection;
  connection.SetServer("pg");
  try {
    connection.Connect("");
    FAIL() << "connected without a driver manager";
  } catch (const EODBCError&) {
    FAIL() << "an ODBC error without a driver manager";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot load client library: nosuchdm.dll");
  }
  EXPECT_FALSE(connection.GetConnected());
}

// Here the load itself succeeds, so the error has to come from calling an entry point that was not
// found in the library.
TEST_F(OdbcDriverManagerTest, MissingExportFailsAtFirstUse) {
  // A library that loads but exports none of the driver manager's functions.
  SetDriverManagerName("libz.so.1");
  TODBCConnection connection;
  connection.SetServer("pg");
  try {
    connection.Connect("");
    FAIL() << "connected through zlib";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "CLI function is not linked");
  }
}

// The name is set through one connection and read through the free function, which shows that the
// option is not kept per connection. Nothing connects here, so other.dll need not exist.
TEST_F(OdbcDriverManagerTest, OptionChangesTheLibraryForTheProcess) {
  TODBCConnection connection;
  EXPECT_TRUE(connection.SetProp(prDriverManager, StringToProp("other.dll")));
  EXPECT_EQ(DriverManagerName(), "other.dll");
  Variant value;
  EXPECT_TRUE(connection.GetProp(prDriverManager, value));
  EXPECT_EQ(PropToString(value), "other.dll");
}

class OdbcEnvironmentTest : public OdbcTest {};

TEST_F(OdbcEnvironmentTest, SharedByConnectionsAndFreedWithTheLast) {
  // A weak pointer watches the environment without owning it, so it cannot keep alive what the
  // test expects to go away. Both connections must leave the inner block before expired() is
  // asked.
  std::weak_ptr<TODBCEnvironment> seen;
  {
    auto first = ConnectLite();
    auto second = ConnectLite();
    EXPECT_EQ(first->ODBCEnv(), second->ODBCEnv());
    EXPECT_TRUE(first->ODBCEnv()->IsInited());
    seen = first->ODBCEnv();
  }
  EXPECT_TRUE(seen.expired());
}

TEST_F(OdbcEnvironmentTest, DiagnosticOfAHandleWithoutOneIsEmpty) {
  auto connection = ConnectLite();
  TODBCCliAPI& cli = connection->Cli();
  SQLHANDLE stmt = nullptr;
  // A newly allocated statement has had no failing call, so it carries no diagnostics. The error
  // built for it has an empty message and code 0, yet keeps the return code -1 handed to
  // GetODBCError.
  ASSERT_FALSE(IsODBCError(cli.SQLAllocHandle(SQL_HANDLE_STMT_, connection->SQLHDbc(), &stmt)));
  std::unique_ptr<EODBCError> error = cli.GetODBCError(SQL_HANDLE_STMT_, stmt, SQL_ERROR_);
  EXPECT_EQ(error->Message(), "");
  EXPECT_TRUE(error->Records().empty());
  EXPECT_EQ(error->ErrorCode(), 0);
  EXPECT_EQ(error->ReturnCode(), -1);
  // No command owns this statement, so the test frees it itself, before the connection is
  // destroyed.
  cli.SQLFreeHandle(SQL_HANDLE_STMT_, stmt);
}

// A driver's diagnostics: the records of the handle, else of the
// environment, each text cut to the buffer it is offered with the whole
// length reported, as ODBC has it.
struct FakeDiagnostics {
  // The fake is installed as a plain function pointer without a context argument, so what it
  // answers has to sit in static members. These outlive a case, which is why both lists are
  // assigned again for each one.
  static inline std::vector<TODBCDiagRecord> Handle;
  static inline std::vector<TODBCDiagRecord> Environment;
  static inline bool Endless = false;
  static SQLRETURN GetDiagRec(SQLSMALLINT type, SQLHANDLE, SQLSMALLINT number, SQLWCHAR* state,
                              SQLINTEGER* native, SQLWCHAR* text, SQLSMALLINT chars,
                              SQLSMALLINT* length) {
    // Only the handle type picks the list; the handle value is ignored. The test can therefore
    // pass a connection handle under the statement type.
    const std::vector<TODBCDiagRecord>& list = type == SQL_HANDLE_ENV_ ? Environment : Handle;
    TODBCDiagRecord endless{"01000", number, "again"};
    if (number < 1) return SQL_ERROR_;
    // Record numbers start at 1. With three records, number 4 answers "no data", which tells the
    // reader to stop.
    if (!Endless && static_cast<size_t>(number) > list.size()) return SQL_NO_DATA_;
    const TODBCDiagRecord& record = Endless ? endless : list[number - 1];
    const std::u16string s = Utf8ToUtf16(record.State);
    std::copy(s.begin(), s.end(), state);
    state[s.size()] = 0;
    *native = record.NativeErrorCode;
    const std::u16string t = Utf8ToUtf16(record.Message);
    *length = static_cast<SQLSMALLINT>(t.size());
    if (chars <= 0) return SQL_SUCCESS_WITH_INFO_;
    // The buffer size counts the terminator, so one unit is held back: a text of 20000 units
    // offered 512 gets 511 and a zero, returns "success with info", and the length still says
    // 20000.
    const size_t n = std::min(t.size(), static_cast<size_t>(chars - 1));
    std::copy(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n), text);
    text[n] = 0;
    return n < t.size() ? SQL_SUCCESS_WITH_INFO_ : SQL_SUCCESS_;
  }
};

TEST_F(OdbcEnvironmentTest, ErrorKeepsEveryDiagnosticRecord) {
  // The text is long, yet below 32767, the largest length the 16-bit length argument can report.
  const std::string longText(20000, 'x');
  struct {
    const char* name;
    std::vector<TODBCDiagRecord> handle;
    std::vector<TODBCDiagRecord> environment;
    bool endless;
    std::vector<TODBCDiagRecord> expected;
    std::string message;
  } cases[] = {
      {"every record in order, long text whole",
       {{"42000", 7, "first"}, {"01000", 8, longText}, {"HY000", 9, "third"}},
       {{"IM001", 0, "environment"}},
       false,
       {{"42000", 7, "first"}, {"01000", 8, longText}, {"HY000", 9, "third"}},
       "first\n" + longText + "\nthird"},
      {"none of the handle: the environment's",
       {},
       {{"IM001", 3, "environment"}, {"IM002", 4, "again"}},
       false,
       {{"IM001", 3, "environment"}, {"IM002", 4, "again"}},
       "environment\nagain"},
      {"none at all", {}, {}, false, {}, ""},
  };
  auto lite = ConnectLite();
  TODBCCliAPI& cli = lite->Cli();
  // The real entry is kept so that the connection has it back before it is closed at the end of
  // the test.
  const auto real = cli.SQLGetDiagRec;
  cli.SQLGetDiagRec = &FakeDiagnostics::GetDiagRec;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDiagnostics::Handle = c.handle;
    FakeDiagnostics::Environment = c.environment;
    std::unique_ptr<EODBCError> error = cli.GetODBCError(SQL_HANDLE_STMT_, lite->SQLHDbc(), -1);
    // This has to be fatal, since the loop below indexes the records by the expected count.
    ASSERT_EQ(error->Records().size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(error->Records()[i].State, c.expected[i].State);
      EXPECT_EQ(error->Records()[i].NativeErrorCode, c.expected[i].NativeErrorCode);
      EXPECT_EQ(error->Records()[i].Message, c.expected[i].Message);
    }
    EXPECT_EQ(error->Message(), c.message);
    // Code and state come from the first record, and 0 and an empty state stand for none. In the
    // second case the environment's first record gives 3.
    const int32_t first = c.expected.empty() ? 0 : c.expected[0].NativeErrorCode;
    EXPECT_EQ(error->ErrorCode(), first);
    EXPECT_EQ(error->NativeErrorCode(), first);
    EXPECT_EQ(error->State(), c.expected.empty() ? "" : c.expected[0].State);
    EXPECT_EQ(error->ReturnCode(), -1);
  }
  // A driver that never answers "no data" still ends.
  FakeDiagnostics::Endless = true;
  std::unique_ptr<EODBCError> error = cli.GetODBCError(SQL_HANDLE_STMT_, lite->SQLHDbc(), -1);
  FakeDiagnostics::Endless = false;
  // The fake would answer any record number now, so the limit of 256 records is what ends the
  // reading.
  EXPECT_EQ(error->Records().size(), 256u);
  cli.SQLGetDiagRec = real;
}

}  // namespace
}  // namespace vex::test
