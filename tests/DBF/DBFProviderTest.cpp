// The DBF provider through TVexConnection: registration, options, the
// connection's settings and both roads (Direct over the table files, and the
// ODBC road to a dBase driver), the converter's own road end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "DBFClassesVex.h"
#include "DBFConnectionStringVex.h"
#include "DBFDataTypeMapVex.h"
#include "DBFDirectSupport.h"
#include "DBFEngineVex.h"
#include "DBFParserVex.h"
#include "DBFServicesVex.h"
#include "DBFVexProvider.h"
#include "ODBCError.h"

namespace vex::test {
namespace {

// Fetches the provider the registry holds under the name "DBF". The tests of classes and services
// ask this object or an unconnected TDBFConnection, while those built on DBFDirectTest open a real
// folder of table files.
TVexProvider& Provider() {
  TVexProvider* provider = VexProviders().GetProvider("DBF");
  EXPECT_NE(provider, nullptr);
  return *provider;
}

// Classes are compared by the address of their class objects, so the getters must return exactly
// these classes; a class derived from one of them would not pass.
TEST(DBFProviderTest, RegisteredWithItsClassesAndOptions) {
  TVexProvider& provider = Provider();
  EXPECT_EQ(provider.ClassType()->ClassName(), "TDBFVexProvider");
  EXPECT_EQ(provider.GetConnectionClass(), &TDBFConnection::StaticClass());
  EXPECT_EQ(provider.GetParserClass(), &TDBFParser::StaticClass());
  EXPECT_EQ(provider.GetSqlFormatterClass(), &TDBFFormatter::StaticClass());
  EXPECT_EQ(provider.GetConverterManagerClass(), &TDBFConverterManager::StaticClass());
  EXPECT_EQ(provider.GetConnectionStringClass(), &TDBFConnectionStringBuilder::StaticClass());
  EXPECT_FALSE(provider.IsServerSupported());
  EXPECT_TRUE(provider.IsDatabaseSupported());
  EXPECT_FALSE(provider.IsPoolingSupported());
  EXPECT_FALSE(provider.IsInOutParamSupported());
  // The counts pin the three option lists: whoever adds or removes an option has to change the
  // number here too.
  EXPECT_EQ(provider.GetConnectionOptions()->Count(), 9);
  EXPECT_EQ(provider.GetSQLOptions()->Count(), 1);
  EXPECT_EQ(provider.GetDataSetOptions()->Count(), 3);
}

// The scripts, dumps and server list are the ODBC provider's; the dataset
// service and both loaders are the provider's own.
TEST(DBFProviderTest, FactoriesOfTheServices) {
  TVexProvider& provider = Provider();
  // The loader is asked of a connection and not of the provider because it depends on prDirect.
  // The connection is never opened, so the property alone must decide the class.
  TDBFConnection connection;
  EXPECT_EQ(provider.GetScriptProcessorClass(), &TODBCScriptProcessor::StaticClass());
  EXPECT_EQ(provider.GetDumpProcessorClass(), &TCustomODBCDumpProcessor::StaticClass());
  EXPECT_EQ(provider.GetServerEnumeratorClass(), &TODBCServerEnumerator::StaticClass());
  EXPECT_EQ(provider.GetDataSetServiceClass(), &TCustomDBFDataSetService::StaticClass());
  EXPECT_EQ(connection.GetLoaderClass(), &TDBFLoader::StaticClass());
  connection.SetProp(prDirect, Variant(true));
  EXPECT_EQ(connection.GetLoaderClass(), &TDBFDirectLoader::StaticClass());
}

// One unopened connection is asked before and after prDirect is set. Command, record set and
// transaction change to their Direct classes, while the map rules stay TDBFMapRules on both roads.
TEST(DBFProviderTest, ClassesFollowTheDirectSetting) {
  TDBFConnection connection;
  EXPECT_EQ(connection.GetCommandClass(), &TDBFCommand::StaticClass());
  EXPECT_EQ(connection.GetRecordSetClass(), &TDBFRecordSet::StaticClass());
  EXPECT_EQ(connection.GetTransactionClass(), &TDBFTransaction::StaticClass());
  EXPECT_EQ(connection.GetMapRulesClass(), &TDBFMapRules::StaticClass());
  // Asking for the transaction before the switch makes sure an ODBC one already exists, so the
  // later check covers its replacement and not just a first creation. This pointer is not used
  // again once prDirect has changed.
  TCRTransaction* odbcTransaction = connection.GetInternalTransaction();
  EXPECT_TRUE(odbcTransaction->IsExactly(&TDBFTransaction::StaticClass()));
  connection.SetProp(prDirect, Variant(true));
  EXPECT_EQ(connection.GetCommandClass(), &TDBFDirectCommand::StaticClass());
  EXPECT_EQ(connection.GetRecordSetClass(), &TDBFDirectRecordSet::StaticClass());
  EXPECT_EQ(connection.GetMetaDataClass(), &TDBFMetaData::StaticClass());
  EXPECT_EQ(connection.GetMapRulesClass(), &TDBFMapRules::StaticClass());
  // The internal transaction follows the family once it is inactive.
  EXPECT_TRUE(
      connection.GetInternalTransaction()->IsExactly(&TDBFDirectTransaction::StaticClass()));
  // Both versions are a fixed text on the Direct road and must be available without a connect.
  EXPECT_EQ(connection.GetServerVersion(), "Direct access");
  EXPECT_EQ(connection.GetClientVersion(), "Direct access");
}

TEST(DBFProviderTest, TypesAndConverterManager) {
  // Each case is a type code, its name, and whether the type takes a length and a scale. Of these
  // six, Char and Numeric take a length, and Numeric alone takes a scale as well.
  struct {
    Word code;
    const char* name;
    bool length;
    bool scale;
  } cases[] = {{2501, "Char", true, false},     {2515, "Numeric", true, true},
               {551, "Currency", false, false}, {552, "Autoincrement", false, false},
               {2505, "Memo", false, false},    {2523, "Blob", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDBTypeInfo* info = DBTypeInfos().FindTypeInfo(c.code);
    // This has to be an ASSERT: the lines after it dereference the pointer, so an unknown code
    // must end the test here.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Name(), c.name);
    EXPECT_EQ(info->Length(), c.length);
    EXPECT_EQ(info->Scale(), c.scale);
  }
  EXPECT_EQ(DBFConverterManager().GetDBProvider(), 2500);
  // ODBC type numbers are mapped and not simply added to the provider's 2500: 1 gives 2501, but 2
  // gives 2515.
  EXPECT_EQ(TDBFConverterManager::GetDBType(1, false), 2501);  // SQL_CHAR
  EXPECT_EQ(TDBFConverterManager::GetDBType(2, false), 2515);  // SQL_NUMERIC
  // Map rules made without an owner must still return the one shared manager, which is why the
  // addresses are compared.
  EXPECT_EQ(TDBFMapRules(nullptr).GetConverterManager(), &DBFConverterManager());
}

TEST(DBFProviderTest, FormatterFunctionsAndMacros) {
  // The results are compared to the letter. In "x +  y" one blank belongs to the inserted plus and
  // the other is the blank that stood before y in the call. TODATE leaves nothing but its argument
  // in parentheses.
  struct {
    const char* sql;
    const char* expected;
  } cases[] = {{"{fn CONCAT(x, y)}", "x +  y"},
               {"{fn CHAR_LENGTH(s)}", "LEN(s)"},
               {"{fn TODATE(s)}", "(s)"},
               {"select {PROVIDER}", "select DBF"},
               {"{if DBF}yes{else}no{endif}", "yes"}};
  TDBFFormatter formatter;
  // No connection stands behind this formatter, so the test gives it the parser class itself
  // before the first Expand.
  formatter.SetParserClass(&TDBFParser::StaticClass());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Expand rewrites the string it is given, so each case works on its own copy.
    std::string sql = c.sql;
    formatter.Expand(sql);
    EXPECT_EQ(sql, c.expected);
  }
}

// The converter's options reach the provider connection by their numbered
// properties; ColumnWiseBinding belongs to the plain ODBC connection only.
TEST_F(DBFDirectTest, ConverterOptionsReachTheConnection) {
  Open("dfFoxPro2",
       {"CodePage=dpCyrillicDOS", "IndexOnReading=ikLocal", "ConnectMode=cmExclusive"});
  EXPECT_TRUE(Dbf().Direct());
  EXPECT_EQ(Dbf().DBFFormat(), dfFoxPro2);
  EXPECT_EQ(Dbf().CodePage(), dpCyrillicDOS);
  EXPECT_EQ(Dbf().IndexOnReading(), ikLocal);
  EXPECT_EQ(Dbf().ConnectMode(), cmExclusive);
  // The timeout is not among the options passed to Open above, and neither is the string size of
  // 254 read below.
  EXPECT_EQ(Dbf().ConnectionTimeout(), 15u);
  EXPECT_EQ(Dbf().Database(), Dir.Path());
  Variant value;
  Dbf().GetProp(prMaxStringSize, value);
  EXPECT_EQ(value.ToInt32(), 254);
}

// Setting the format, connect mode or index kind to a new value closes the
// connection's tables; Direct, the code page or the same value do not.
TEST_F(DBFDirectTest, TableSettingsDisconnectWhenChanged) {
  Open("dfdBaseIII");
  // The cases share one connection, so their order matters: the first sets the format that Open
  // already chose and changes nothing, and the fourth moves from dBase III to dBase IV and must
  // disconnect.
  struct {
    int prop;
    int value;
    bool disconnects;
  } cases[] = {{prDBFFormat, dfdBaseIII, false},   {prDirect, 1, false},
               {prCodePage, dpGreekDOS, false},    {prDBFFormat, dfdBaseIV, true},
               {prConnectMode, cmExclusive, true}, {prIndexOnReading, ikLocal, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prop);
    // A case that disconnects leaves the connection closed, and the next one can only show a
    // disconnect if it starts connected. After the change to dBase IV, for example, the
    // prConnectMode case connects again here.
    if (!Dbf().GetConnected()) Dbf().Connect("");
    // prDirect is given a Boolean and the other properties a byte, so the table's plain int is
    // converted to suit the property.
    Dbf().SetProp(c.prop, c.prop == prDirect ? Variant(c.value != 0) : Variant(uint8_t(c.value)));
    EXPECT_EQ(Dbf().GetConnected(), !c.disconnects);
  }
}

// The connection is made outside ErrorOf, so the folder is checked when connecting and not when
// the setting is given. The failed attempt must leave the connection closed and able to connect
// once the folder exists.
TEST_F(DBFDirectTest, MissingFolderIsNotAValidPath) {
  const std::string folder = Dir.File("nowhere");
  Connection = MakeConnection("dfdBaseIII", {}, folder);
  EXPECT_EQ(ErrorOf([&] { Connection->Connect(); }), "\"" + folder + "\" is not a valid path");
  EXPECT_FALSE(Connection->Connected());
  std::filesystem::create_directory(folder);
  Connection->Connect();  // the same connector, now with a folder
  EXPECT_TRUE(Connection->Connected());
}

// The converter's road: CREATE TABLE with its fixed columns, a new connect,
// one insert per object; dbfread reads the file.
TEST_F(DBFDirectTest, ConverterCreatesAndFillsItsAttributeTable) {
  Open("dfdBaseIII");
  // Precision and scale are joined by a dot here, not a comma. The listing read back below shows
  // what this spelling gives: every numeric column becomes N 20 0, even numeric(8.2).
  Exec(
      "CREATE TABLE db_L1 (Num numeric(10.0),Code char(20),Number numeric(10.0),"
      "NAME char(30),HEIGHT numeric(8.2))");
  // After the new connect the inserts depend on the table being found in the folder, not on
  // anything still open from CREATE TABLE.
  Connection->Disconnect();
  Connection->Connect();
  Exec("insert into db_L1 values (1, 'A100', 17, 'Ель', 12.5)");
  Exec("insert into db_L1 values (2, 'B200', 18, 'Дуб', null)");
  Connection->Disconnect();
  const auto lines = RunPython(
      "import dbfread\n"
      "t = dbfread.DBF('" +
      Dir.File("db_L1.DBF") +
      "', encoding='cp1251')\n"
      "print(hex(t.header.dbversion))\n"
      "for f in t.fields: print(f.name, f.type, f.length, f.decimal_count)\n"
      "for r in t: print(*r.values())\n");
  // 0x3 is the version byte of a dBase III table without a memo file. HEIGHT is declared with no
  // decimals, yet 12.5 keeps its fraction because an N field stores its number as text; the null
  // comes back as None.
  EXPECT_EQ(lines, (std::vector<std::string>{"0x3", "Num N 20 0", "Code C 20 0", "Number N 20 0",
                                             "NAME C 30 0", "HEIGHT N 20 0", "1 A100 17 Ель 12.5",
                                             "2 B200 18 Дуб None"}));
}

TEST_F(DBFDirectTest, FolderFilesAreRegisteredByName) {
  Open("dfdBaseIII");
  Exec("create table T (A char(3))");
  Exec("create table u (B char(3))");
  Connection->Disconnect();
  // The files change while the connection is closed, so the next connect has to find them as they
  // are now. An extension in mixed case must still count as a table, whereas x.dbf.bak only
  // contains ".dbf" and must not be registered as x.
  std::filesystem::rename(Dir.File("u.DBF"), Dir.File("u.Dbf"));
  std::filesystem::copy_file(Dir.File("T.DBF"), Dir.File("x.dbf.bak"));
  Connection->Connect();
  Exec("insert into T values ('t')");
  Exec("insert into u values ('u')");
  EXPECT_EQ(Query("select A from T"), std::vector<std::string>{"t"});
  EXPECT_EQ(Query("select B from u"), std::vector<std::string>{"u"});
  // Any error will do here; its text is not checked.
  EXPECT_NE(ErrorOf([&] { Query("select * from x"); }), "(no error)");
}

// The catalogue of a Direct connection: its tables, their fields and the
// tags of their index files.
TEST_F(DBFDirectTest, MetaDataOfTheFolder) {
  Open("dfdBaseIV");
  // The primary key gives t an index tag to list, while u has no index at all, which the empty
  // result for "Indexes" below relies on.
  Exec("CREATE TABLE t (K numeric(6,2), NAME char(8), PRIMARY KEY (K))");
  Exec("CREATE TABLE u (X char(2))");
  // Runs one metadata query and returns each row as the chosen fields joined by "|", with NULL for
  // a null value. An empty restriction adds nothing to the list, so the query then covers the
  // whole folder.
  auto rows = [&](const std::string& kind, const std::string& restriction,
                  std::vector<int> fields) {
    TDBFMetaData metaData;
    TStringList list;
    if (!restriction.empty()) list.Add(restriction);
    TData* data = metaData.GetMetaData(&Dbf(), nullptr, kind, &list);
    TDataHelper row(data);
    row.AllocBuffer();
    std::vector<std::string> result;
    while (row.NextRecord()) {
      std::string text;
      for (int f : fields) {
        const Variant v = row.GetFieldValue(f);
        // Text comes out in the ANSI code page and is turned into UTF-8 to be compared with the
        // literals of this source.
        text += (text.empty() ? "" : "|") +
                (v.IsNull() ? std::string("NULL") : AnsiToUtf8(v.ToAnsiString()));
      }
      result.push_back(text);
    }
    return result;
  };
  EXPECT_EQ(rows("Tables", "", {1, 3, 4}),
            (std::vector<std::string>{Dir.Path() + "|t|TABLE", Dir.Path() + "|u|TABLE"}));
  // The restriction has blanks around the name and a capital T, and must still find table t.
  // Character columns fill field 7 with their length, 8 for NAME; numeric ones leave it null and
  // fill fields 8 and 9 with precision and scale, 6 and 2 for K.
  EXPECT_EQ(rows("Columns", "TABLE_NAME= T ", {3, 4, 5, 7, 8, 9, 10}),
            (std::vector<std::string>{"t|K|1|NULL|6|2|0", "t|NAME|2|8|NULL|NULL|0"}));
  EXPECT_EQ(rows("IndexColumns", "TABLE_NAME=t", {3, 7, 8, 9}),
            (std::vector<std::string>{"t|K|1|ASC"}));
  // A table without indexes gives no rows and no error; an unknown kind, as in the next check,
  // raises one.
  EXPECT_EQ(rows("Indexes", "TABLE_NAME=u", {3}), std::vector<std::string>{});
  EXPECT_EQ(ErrorOf([&] { rows("Procedures", "", {1}); }), "Unsupported metadata kind");
}

// Without Direct the connection goes through the driver manager to the
// dBase driver its string names; Debian has none, so the driver manager's
// own error comes back, naming that driver.
TEST_F(DBFDirectTest, WithoutDirectTheDriverManagerAnswers) {
  Connection = MakeConnection("dfdBaseIII", {"Direct=False"});
  try {
    Connection->Connect();
    ADD_FAILURE() << "connected without a dBase driver";
  } catch (const EDAError& e) {
    // The error may arrive wrapped in an EVexError, so the provider's own error is taken out
    // first. The cast to EODBCError then shows that it came from the ODBC road, and the ASSERT
    // guards the use of the pointer.
    const EDAError* inner = &e;
    if (auto* vex = dynamic_cast<const EVexError*>(&e)) inner = vex->InnerError();
    auto* odbc = dynamic_cast<const EODBCError*>(inner);
    ASSERT_NE(odbc, nullptr) << e.what();
    EXPECT_EQ(odbc->State(), "01000");
    EXPECT_NE(std::string(e.what()).find("[unixODBC][Driver Manager]Can't open lib "
                                         "'Microsoft dBase Driver (*.dbf)' : file not found"),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(Connection->Connected());
}

// The string of the ODBC road: DefaultDir the folder of the setting with its
// delimiter, DBQ the setting; values holding ";" are braced.
TEST(DBFConnectionTest, ConnectionStringQuotesItsValues) {
  // The folder is the setting up to its last delimiter, "/data/a;b/" for "/data/a;b/t.dbf". The
  // password has no ";" but is braced as well because of its "}", which is doubled inside the
  // braces: p}w becomes {p}}w}.
  TDBFConnection connection;
  connection.SetProp(prDatabase, StringToProp("/data/a;b/t.dbf"));
  connection.SetUsername("me");
  connection.SetPassword("p}w");
  EXPECT_EQ(connection.GetConnectionString(),
            "DRIVER={Microsoft dBase Driver (*.dbf)};DefaultDir={/data/a;b/};"
            "DBQ={/data/a;b/t.dbf};UID=me;PWD={p}}w}");
  // The last part is cut off even without an extension, so "/data/plain" gives DefaultDir=/data/.
  // An empty user name and password keep their UID= and PWD= entries, while CollatingSequence
  // appears only now that it is set.
  connection.SetProp(prDatabase, StringToProp("/data/plain"));
  connection.SetProp(prCollatingSequence, StringToProp("ASCII"));
  connection.SetUsername("");
  connection.SetPassword("");
  EXPECT_EQ(connection.GetConnectionString(),
            "DRIVER={Microsoft dBase Driver (*.dbf)};DefaultDir=/data/;DBQ=/data/plain;UID=;"
            "PWD=;CollatingSequence=ASCII");
}

TEST(DBFConnectionTest, ConnectionStringBuilderParameters) {
  // The map takes the place of a connection: the builder reads and writes properties through the
  // two lambdas, and a code not yet set reads as an empty Variant. The lambdas hold the map by
  // reference, so it is declared before the builder and outlives it.
  std::map<int, Variant> values;
  auto builder = CreateConnectionStringBuilder<TDBFConnectionStringBuilder>(
      [&](int code) { return values.count(code) ? values[code] : Variant(); },
      [&](int code, const Variant& value) { values[code] = value; });
  // Names are accepted with blanks, as in "DBF Format", or without, as in "IndexOnReading", and
  // enumeration values with or without their prefix, as in "cmExclusive" and "FoxPro2".
  builder->SetConnectionString(
      "Database=/tmp/x;Direct=True;DBF Format=FoxPro2;Code Page=CyrillicDOS;"
      "IndexOnReading=Local;ConnectMode=cmExclusive;CollatingSequence=ASCII");
  EXPECT_EQ(PropToString(values[prDatabase]), "/tmp/x");
  EXPECT_TRUE(values[prDirect].ToBoolean());
  EXPECT_EQ(values[prDBFFormat].ToInt32(), int(dfFoxPro2));
  EXPECT_EQ(values[prCodePage].ToInt32(), int(dpCyrillicDOS));
  EXPECT_EQ(values[prIndexOnReading].ToInt32(), int(ikLocal));
  EXPECT_EQ(values[prConnectMode].ToInt32(), int(cmExclusive));
  EXPECT_EQ(PropToString(values[prCollatingSequence]), "ASCII");
  // The string is built anew from the stored values, with names free of blanks and values free of
  // prefixes: "DBF Format=FoxPro2" comes back as "DBFFormat=FoxPro2". The parts are searched for
  // one by one, so their order is left open.
  const std::string text = builder->ConnectionString();
  for (const char* part : {"DBFFormat=FoxPro2", "CodePage=CyrillicDOS", "Direct=True"}) {
    SCOPED_TRACE(part);
    EXPECT_NE(text.find(part), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vex::test
