// The call layer: the success test, the error class, loading the driver
// manager and the stub of a missing export.
#include <gtest/gtest.h>

#include "ODBCCall.h"
#include "ODBCClasses.h"
#include "ODBCError.h"
#include "OdbcTestSupport.h"

namespace vex::test {
namespace {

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

TEST(OdbcCallTest, KeyViolationIsClass23Only) {
  struct {
    const char* state;
    bool keyViolation;
  } cases[] = {{"23000", true}, {"23505", true}, {"42601", false}, {"", false}, {"2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    EODBCError error(-1, "message", c.state, 7);
    EXPECT_EQ(error.IsKeyViolation(), c.keyViolation);
    EXPECT_FALSE(error.IsFatalError());
    EXPECT_EQ(error.NativeErrorCode(), 7);
    EXPECT_EQ(error.ErrorCode(), -1);
  }
}

// The driver manager name is process-wide: each case restores it.
class OdbcDriverManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { SetDriverManagerName("odbc32.dll"); }
};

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
  ASSERT_FALSE(IsODBCError(cli.SQLAllocHandle(SQL_HANDLE_STMT_, connection->SQLHDbc(), &stmt)));
  std::unique_ptr<EODBCError> error = cli.GetODBCError(SQL_HANDLE_STMT_, stmt, SQL_ERROR_);
  EXPECT_EQ(error->Message(), "");
  EXPECT_EQ(error->ErrorCode(), -1);
  cli.SQLFreeHandle(SQL_HANDLE_STMT_, stmt);
}

}  // namespace
}  // namespace vex::test
