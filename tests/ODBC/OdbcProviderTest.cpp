// The provider object, its options and formatter, the database types and
// converter manager, the connection-string builder and the pool classes.
#include <gtest/gtest.h>

#include <map>

#include "CRConnectionPool.h"
#include "ODBCClasses.h"
#include "ODBCConnectionPool.h"
#include "ODBCConnectionString.h"
#include "ODBCDataTypeMap.h"
#include "ODBCVexProvider.h"
#include "OdbcTestSupport.h"
#include "StringLists.h"

namespace vex::test {
namespace {

// Finds the provider registered as "ODBC" and checks what it hands out and how its textual options
// land on connections, commands and record sets. The formatter, type registry, connection-string
// builder and pool parameters are tried on objects built in place, with no database. Only the last
// test opens a connection, through a pool manager over the SQLite driver, and follows the ODBC
// environment from the connection into the pool and to its release.
TVexProvider& Provider() {
  TVexProvider* provider = VexProviders().GetProvider("ODBC");
  EXPECT_NE(provider, nullptr);
  return *provider;
}

TEST(OdbcProviderTest, RegisteredWithItsClasses) {
  TVexProvider& provider = Provider();
  EXPECT_EQ(provider.GetProviderName(), "ODBC");
  // Class descriptors are compared by address, so StaticClass has to return the same object on
  // every call.
  EXPECT_EQ(provider.GetConnectionClass(), &TODBCConnection::StaticClass());
  EXPECT_EQ(provider.GetConnectionParametersClass(), &TODBCConnectionParameters::StaticClass());
  EXPECT_EQ(provider.GetConnectionPoolingManagerClass(),
            &TODBCConnectionPoolManager::StaticClass());
  EXPECT_EQ(provider.GetSqlFormatterClass(), &TODBCFormatter::StaticClass());
  EXPECT_EQ(provider.GetConverterManagerClass(), &TODBCConverterManager::StaticClass());
  EXPECT_FALSE(provider.IsDatabaseSupported());
  EXPECT_FALSE(provider.IsPortSupported());
  EXPECT_TRUE(provider.IsInOutParamSupported());
  EXPECT_EQ(provider.ClassType()->ClassName(), "TODBCVexProvider");
}

TEST(OdbcProviderTest, OptionsReachANewConnection) {
  TVexProvider& provider = Provider();
  // A connection option added to or removed from the provider changes this count.
  EXPECT_EQ(provider.GetConnectionOptions()->Count(), 8);
  TStringList options;
  // Option values are text that is converted to the property's own type: "33" becomes the number
  // 33 and "ntFile" the enumerator.
  options.Add("ODBC.DSNType=ntFile");
  options.Add("ODBC.ConnectionTimeout=33");
  options.Add("ODBC.UseUnicode=True");
  TODBCConnection connection;
  provider.SetObjectProps(&connection, options);
  EXPECT_EQ(connection.DSNType(), ntFile);
  EXPECT_EQ(connection.ConnectionTimeout(), 33u);
  EXPECT_TRUE(connection.UseUnicode());
  EXPECT_TRUE(connection.LongVarBinaryAsBlob());  // the option's default
  EXPECT_EQ(DriverManagerName(), "odbc32.dll");

  TODBCCommand command;
  TStringList sql;
  sql.Add("ODBC.CommandTimeout=12");
  provider.SetObjectProps(&command, sql);
  EXPECT_EQ(command.CommandTimeout(), 12u);

  TODBCRecordSet recordSet;
  TStringList dataSet;
  dataSet.Add("ODBC.FieldsAsString=True");
  dataSet.Add("ODBC.CommandTimeout=7");
  provider.SetObjectProps(&recordSet, dataSet);
  Variant value;
  recordSet.GetProp(36, value);
  EXPECT_TRUE(value.ToBoolean());
  // A record set has no timeout of its own to read here: the option is passed on to its inner
  // command.
  EXPECT_EQ(recordSet.Command().CommandTimeout(), 7u);
}

TEST(OdbcProviderTest, FormatterFunctionsAndMacros) {
  // Arguments are split at the comma and keep their spaces. In "(x, y)" the second argument is "
  // y", which gives "POSSTR( y, x)" with the order reversed, and two spaces after the bars in "x
  // ||  y".
  struct {
    const char* sql;
    const char* expected;
  } cases[] = {{"{fn LOCATE(x, y)}", "POSSTR( y, x)"},
               {"{fn CONCAT(x, y)}", "x ||  y"},
               {"{fn TONUMBER(s)}", "CAST(s AS DOUBLE)"},
               {"select {PROVIDER}", "select ODBC"},
               {"{if ODBC}yes{else}no{endif}", "yes"}};
  TODBCFormatter formatter;
  formatter.SetParserClass(&TODBCParser::StaticClass());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string sql = c.sql;
    formatter.Expand(sql);
    EXPECT_EQ(sql, c.expected);
  }
}

TEST(OdbcTypeRegistryTest, DatabaseTypesAndTheirSQLTypes) {
  // The SQL type alone does not decide the result: -5 gives 2010 when signed and 2031 when
  // unsigned.
  struct {
    int sqlType;
    bool isUnsigned;
    Word dbType;
    const char* name;
  } cases[] = {{1, false, 2001, "Char"},
               {-9, false, 2004, "WideVarChar"},
               {5, true, 2029, "Unsigned SmallInt"},
               {-5, false, 2010, "BigInt"},
               {-5, true, 2031, "Unsigned BigInt"},
               {2, false, 2015, "Numeric"},
               {93, false, 2019, "TimeStamp"},
               {-350, false, 2025, "Clob"},
               {-370, false, 2026, "Xml"},
               {-150, false, 2027, "Variant"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TODBCConverterManager::GetDBType(c.sqlType, c.isUnsigned), c.dbType);
  }
  // An unknown SQL type answers 0 and does not throw.
  EXPECT_EQ(TODBCConverterManager::GetDBType(12345, false), 0);
  EXPECT_EQ(ODBCConverterManager().GetDBProvider(), 2000);
  TODBCMapRules rules;
  EXPECT_EQ(rules.GetConverterManager(), &ODBCConverterManager());
  // "Numeric" takes a length and a scale, "Char" a length only.
  EXPECT_NE(rules.AddRule("", odbcNumeric, 1, 10, 0, 2, dtFloat, 0, 0, false, ""), nullptr);
  EXPECT_THROW(rules.AddRule("", odbcChar, 1, 10, 0, 2, dtAStr, 0, 0, false, ""), Exception);
}

TEST(OdbcConnectionStringBuilderTest, TextsReadBack) {
  // The map takes the place of a connection's properties. A code that was not set reads as an
  // empty Variant, and the count test keeps such a read from inserting an entry.
  std::map<int, Variant> values;
  auto builder = CreateConnectionStringBuilder<TODBCConnectionStringBuilder>(
      [&](int code) { return values.count(code) ? values[code] : Variant(); },
      [&](int code, const Variant& value) { values[code] = value; });
  // The text uses short or unspaced spellings such as UID, PWD and DSNType; the text built below
  // comes back with the full names, "User ID", "Password" and "DSN Type".
  builder->SetConnectionString(
      "Server=pg;UID=tester;PWD=secret;Connect Timeout=30;DSNType=ntFile;UseUnicode=True;"
      "VarBinaryAsBlob=True");
  EXPECT_EQ(PropToString(values[prServer]), "pg");
  EXPECT_EQ(PropToString(values[prUsername]), "tester");
  EXPECT_EQ(PropToString(values[prPassword]), "secret");
  EXPECT_EQ(values[prConnectionTimeout].ToInt32(), 30);
  EXPECT_EQ(values[prDSNType].ToInt32(), static_cast<int>(ntFile));
  EXPECT_TRUE(values[prUseUnicode].ToBoolean());
  EXPECT_TRUE(values[prVarBinaryAsBlob].ToBoolean());
  const std::string text = builder->ConnectionString();
  for (const char* part : {"Server=pg", "User ID=tester", "Password=secret",
                           "Connection Timeout=30", "DSN Type=ntFile", "Use Unicode=True"}) {
    SCOPED_TRACE(part);
    // Parts are searched for one by one, so neither their order nor further parts in the text
    // matter.
    EXPECT_NE(text.find(part), std::string::npos) << text;
  }
}

TEST(OdbcPoolTest, KeyHoldsDSNTypeAndTimeout) {
  TODBCConnectionParameters a, b;
  a.Server = b.Server = "pg";
  EXPECT_TRUE(a.Equals(&b));
  b.SetProp(prDSNType, Variant(static_cast<int32_t>(ntName)));
  EXPECT_FALSE(a.Equals(&b));
  b.DSNType = ntAuto;
  b.SetProp(prConnectionTimeout, Variant(5));
  EXPECT_FALSE(a.Equals(&b));
  a.Assign(&b);
  // Assign has to carry the ODBC fields too, otherwise the copy would still differ in its timeout.
  EXPECT_EQ(a.ConnectionTimeout, 5);
  EXPECT_TRUE(a.Equals(&b));
  TCRConnectionParameters plain;
  plain.Server = "pg";
  // Plain parameters have no DSN type or timeout to compare, so a equals them through the shared
  // fields although its own timeout is 5.
  EXPECT_TRUE(a.Equals(&plain));
}

class OdbcPoolConnectTest : public OdbcTest {};

TEST_F(OdbcPoolConnectTest, PooledConnectionsKeepTheDriverManager) {
  auto manager = CreatePoolManager(&TODBCConnectionPoolManager::StaticClass(), nullptr);
  TODBCConnectionParameters parameters;
  // With ntConnectionString the Server value is a whole connection string, not the name of a data
  // source.
  parameters.Server = "DRIVER=SQLite3;Database=" + FTemp->File("pool.db");
  parameters.DSNType = ntConnectionString;
  parameters.ConnectionTimeout = 9;
  TCRConnection* connection = manager->InternalGetConnection(parameters);
  auto* odbc = dynamic_cast<TODBCConnection*>(connection);
  ASSERT_NE(odbc, nullptr);
  EXPECT_TRUE(odbc->GetConnected());
  EXPECT_EQ(odbc->DSNType(), ntConnectionString);
  EXPECT_EQ(odbc->ConnectionTimeout(), 9u);
  // A weak pointer watches the environment without owning it. A shared pointer held here would
  // keep it alive and the last check could not succeed.
  std::weak_ptr<TODBCEnvironment> env = odbc->ODBCEnv();
  connection->ReturnToPool();
  auto* pool = dynamic_cast<TODBCLocalConnectionPool*>(manager->Pools(0));
  ASSERT_NE(pool, nullptr);
  // The pool must hold the very environment that the connection used. The pointer from lock()
  // lasts for this statement only, so it does not prolong the environment's life.
  EXPECT_EQ(pool->Environment(), env.lock());
  // Destroying the manager takes its pool and pooled connection with it, and so the last owners of
  // the environment.
  manager.reset();
  EXPECT_TRUE(env.expired());
}

}  // namespace
}  // namespace vex::test
