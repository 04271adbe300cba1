/*
 * Drives a TVexConnection against a fake provider and checks what comes out on both sides: its own
 * state, events and errors, and what reaches the provider's connection object. The tests share a
 * fixture that builds a fresh, closed connection and gives access to that object, whose property
 * log, call counter and server log show what was really sent. A second fixture adds a command and
 * loses the link while it runs, to follow errors through the handlers into a reconnect or a
 * disconnect. Several switches of the fakes and of the test dialog are static, so they outlive a
 * test and have to be put back, by TearDown or by the test itself.
 */
#include "Vex.h"

#include <gtest/gtest.h>

#include "FakeVexProvider.h"
#include "Filer.h"
#include "Streams.h"

namespace vex {
namespace {

using test::EFakeServerError;
using test::FakeProviderName;
using test::TFakeConnection;

// Turns an exception into its message so that a test can compare texts in one line. The fixed "(no
// error)" makes an action that wrongly succeeds fail the comparison visibly. Something thrown that
// is not an Exception passes through to the test framework.
std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// A connection bound to the fake provider, without login prompt.
class VexConnectionTest : public testing::Test {
 protected:
  // Leaves the connection closed: a test decides itself when to connect, and can prepare the fake
  // server first. The four handlers append to one list, so that the order of the events is checked
  // along with their number.
  void SetUp() override {
    connection = Construct<TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName(FakeProviderName);
    connection->SetBeforeConnect([this](TObject*) { events.push_back("BeforeConnect"); });
    connection->SetAfterConnect([this](TObject*) { events.push_back("AfterConnect"); });
    connection->SetBeforeDisconnect([this](TObject*) { events.push_back("BeforeDisconnect"); });
    connection->SetAfterDisconnect([this](TObject*) { events.push_back("AfterDisconnect"); });
  }
  // Runs after a failed assertion too, so the static switches of the fakes cannot leak into the
  // next test.
  void TearDown() override {
    TFakeConnection::ChangeDatabaseConnected = true;
    test::TFakeVexProvider::MultipleTransactions = false;
  }

  // The provider connection object (made on first use).
  TFakeConnection& Fake() {
    // Asking for the command class creates the provider connection object as a side effect,
    // without connecting. That lets a test set server switches before the first connect. The
    // reference ends when another provider is selected, because the object is freed with the old
    // one.
    if (!connection->IConnection()) connection->GetICommandClass();
    return static_cast<TFakeConnection&>(*connection->IConnection());
  }
  // Reads the value from the provider's side, not from the front end's own property, so it shows
  // what has actually been handed over.
  Variant Prop(int prop) {
    Variant value;
    Fake().GetProp(prop, value);
    return value;
  }

  std::vector<std::string> events;  // outlives the connection, which records into it
  std::unique_ptr<TVexConnection> connection;
};

// Connect on an open connection and Disconnect on a closed one do nothing: two calls of each give
// one pair of events, and the count goes 0, 1, 0.
TEST_F(VexConnectionTest, ConnectAndDisconnectAreCountedAndFireEachEventOnce) {
  connection->Connect();
  connection->Connect();
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(connection->ConnectCount(), 1);
  TCRConnection* object = connection->IConnection();
  connection->Disconnect();
  connection->Disconnect();
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "BeforeDisconnect",
                                              "AfterDisconnect"}));
  EXPECT_EQ(connection->ConnectCount(), 0);
  // The provider connection object stays for the next connect.
  connection->Connect();
  EXPECT_EQ(connection->IConnection(), object);
  // The counter belongs to the provider connection object, so 2 also shows that the object was
  // reused; a new one would have started counting afresh.
  EXPECT_EQ(Fake().ConnectCalls, 2);
  EXPECT_EQ(Fake().Server().Log,
            (std::vector<std::string>{"CONNECT", "DISCONNECT timeout=15", "CONNECT"}));
}

// InternalConnect and InternalDisconnect count users of the connection. Outside disconnected mode
// the count falling to 0 closes nothing; in disconnected mode the last release closes the
// connection.
TEST_F(VexConnectionTest, CountedConnectsAndDisconnectedMode) {
  connection->InternalConnect();
  EXPECT_TRUE(connection->Connected());
  connection->InternalConnect();
  connection->InternalDisconnect();
  connection->InternalDisconnect();
  // Outside disconnected mode the connection stays.
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(connection->ConnectCount(), 0);
  connection->InternalDisconnect();  // not below 0
  EXPECT_EQ(connection->ConnectCount(), 0);

  connection->Options().SetDisconnectedMode(true);  // disconnects
  EXPECT_FALSE(connection->Connected());
  // The count goes 1, 2, then 1 after the first release, where the connection is still open, and 0
  // after the second, which closes it.
  connection->InternalConnect();
  connection->InternalConnect();
  connection->InternalDisconnect();
  EXPECT_TRUE(connection->Connected());
  connection->InternalDisconnect();
  EXPECT_FALSE(connection->Connected());
}

// The name is compared without regard to case or outer spaces. A real change is refused while
// connected, but on a closed connection an unusable name is accepted, and the error comes only
// when the provider is needed.
TEST_F(VexConnectionTest, ProviderNameSelectsTheProvider) {
  EXPECT_EQ(connection->Provider(), &test::FakeVexProvider());
  connection->Connect();
  connection->SetProviderName(" fakesql ");  // the same name: nothing changes
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(connection->ProviderName(), FakeProviderName);
  // The refusal comes before anything is changed: the provider checked next is still the fake one.
  EXPECT_EQ(ErrorText([&] { connection->SetProviderName("DBF"); }),
            "This operation is not allowed on active connection");
  EXPECT_EQ(connection->Provider(), &test::FakeVexProvider());
  connection->Disconnect();

  connection->SetProviderName("Nope");
  EXPECT_EQ(connection->Provider(), nullptr);
  EXPECT_EQ(connection->IConnection(), nullptr);  // freed with the old provider
  EXPECT_EQ(ErrorText([&] { connection->SpecificOptions().Add("Direct=True"); }),
            "Nope is not a valid provider name");
  EXPECT_EQ(ErrorText([&] { connection->Connect(); }), "Nope is not a valid provider name");
  // Three cases have three messages: a name that is not known at all, a known name whose provider
  // has not been registered, and an empty name.
  connection->SetProviderName("DBF");
  EXPECT_EQ(ErrorText([&] { connection->Connect(); }),
            "DBF provider is not registered. You should add the DBFVexProvider unit to the uses "
            "clause of any unit in your project or place the TDBFVexProvider component on the "
            "form.");
  connection->SetProviderName("");
  EXPECT_EQ(ErrorText([&] { connection->Connect(); }), "Provider is not defined");
  EXPECT_EQ(ErrorText([&] { connection->DefaultTableSchema(); }), "Provider is not defined");
}

// A line is split at its equals sign, its name is checked against the provider's options and its
// value against the option's type. A name without a provider gets the prefix "FakeSQL." and the
// registered spelling, while a line that brings its own prefix keeps it as written.
TEST_F(VexConnectionTest, SpecificOptionsAreCheckedAndStoredCanonically) {
  TSpecificOptionsList& options = connection->SpecificOptions();
  options.Add("connectiontimeout=15");
  options.Add("fakesql.Direct=true");
  options.Add(" Format = ffPacked");  // the name is trimmed, the value kept
  options.Add("LoginTimeout=20");     // deprecated: stored under the current name
  // Add appends and does not replace: LoginTimeout becomes a second ConnectionTimeout line beside
  // the first. The space before ffPacked is kept in the text, yet the value passes the check.
  EXPECT_EQ(options.Text(),
            "FakeSQL.ConnectionTimeout=15\r\nfakesql.Direct=true\r\nFakeSQL.Format= ffPacked\r\n"
            "FakeSQL.ConnectionTimeout=20\r\n");
  options.Clear();
  struct Case {
    const char* line;
    const char* message;
  } bad[] = {
      {"Colour=red", "Colour is not a valid option name for FakeSQL VexProvider"},
      {"Format=ffHuge", "Invalid value: ffHuge for option Format"},
      {"ConnectionTimeout=15x", "Invalid value: 15x for option ConnectionTimeout"},
      {"Direct=yes", "Invalid value: yes for option Direct"},
      {"Other.Direct=True", "Other is not a valid provider name"},
      {"NoEquals", " is not a valid option name for FakeSQL VexProvider"},
  };
  // A refused line must not stay in the list, which is why the count is still 0 after the loop.
  // "NoEquals" has no equals sign, so its name counts as empty and the message begins with a
  // space.
  for (const Case& c : bad) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ErrorText([&] { options.Add(c.line); }), c.message);
  }
  EXPECT_EQ(options.Count(), 0);
  // Put does not trim the name.
  options.Add("Direct=False");
  EXPECT_EQ(ErrorText([&] { options.SetStrings(0, " Direct =True"); }),
            " Direct  is not a valid option name for FakeSQL VexProvider");
  options.SetStrings(0, "Direct=True");
  EXPECT_EQ(options[0], "FakeSQL.Direct=True");
}

// Lookup brings both the stored and the requested name to one form, so case, the provider prefix
// and the deprecated name LoginTimeout all lead to the same line.
TEST_F(VexConnectionTest, SpecificOptionsFindLinesByAnyFormOfTheName) {
  TSpecificOptionsList& options = connection->SpecificOptions();
  options.Add("FakeSQL.ConnectionTimeout=30");
  for (const char* name :
       {"ConnectionTimeout", "CONNECTIONTIMEOUT", "FakeSQL.connectiontimeout", "LoginTimeout"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(options.IndexOfName(name), 0);
  }
  EXPECT_EQ(options.Values("logintimeout"), "30");
  // A valid option without a line gives an empty text; a name the provider does not know raises an
  // error, so a misspelling cannot pass for an unset option.
  EXPECT_EQ(options.Values("Direct"), "");
  EXPECT_EQ(ErrorText([&] { options.Values("Colour"); }),
            "Colour is not a valid option name for FakeSQL VexProvider");
  // SetValues appends a line for an option that has none, replaces the line of one that has, and
  // with an empty value removes it.
  options.SetValues("Direct", "True");
  options.SetValues("ConnectionTimeout", "45");
  EXPECT_EQ(options.Text(), "FakeSQL.ConnectionTimeout=45\r\nFakeSQL.Direct=True\r\n");
  options.SetValues("ConnectionTimeout", "");
  EXPECT_EQ(options.Text(), "FakeSQL.Direct=True\r\n");
}

TEST_F(VexConnectionTest, OptionChangesDisconnectAndArePushedAtTheNextConnect) {
  connection->SpecificOptions().Add("ConnectionTimeout=30");
  connection->Connect();
  // Made with every connection option of the provider, in alphabetical order.
  const std::vector<int> options{prConnectionTimeout, test::prFakeDirect, test::prFakeEncryptionKey,
                                 test::prFakeFormat, test::prFakeMode};
  // The log holds the codes of other properties as well, so it is reduced to the option codes,
  // keeping their order.
  auto optionCodes = [&] {
    std::vector<int> codes;
    for (int code : Fake().PropLog)
      if (std::find(options.begin(), options.end(), code) != options.end()) codes.push_back(code);
    return codes;
  };
  // The first connect pushes the whole set of five options, although just one has a line; the
  // others go with their defaults.
  EXPECT_EQ(optionCodes(), options);
  EXPECT_EQ(Prop(prConnectionTimeout).ToInt32(), 30);
  Fake().PropLog.clear();
  connection->Disconnect();
  connection->Connect();
  EXPECT_TRUE(optionCodes().empty()) << "unchanged options are not pushed again";

  // Clearing an empty list changes nothing; clearing lines disconnects.
  connection->SpecificOptions().Clear();
  EXPECT_FALSE(connection->Connected());
  connection->Connect();
  connection->SpecificOptions().Clear();
  EXPECT_TRUE(connection->Connected());
  connection->SpecificOptions().Add("Format=ffLegacy");
  EXPECT_FALSE(connection->Connected());
  Fake().PropLog.clear();
  connection->Connect();
  // One changed option makes the next connect push the full set again. That is how the timeout,
  // whose line was cleared earlier, gets back from 30 to 15 on an object that lives on.
  EXPECT_EQ(optionCodes(), options);
  EXPECT_EQ(Prop(prConnectionTimeout).ToInt32(), 15);  // back to its default
  EXPECT_EQ(Prop(test::prFakeFormat).ToInt32(), 2);
  // The text ffLegacy is turned into the number 2 and handed over in the option's own variant
  // type, a byte.
  EXPECT_EQ(Prop(test::prFakeFormat).VType(), varByte);
}

// The name is trimmed before it is compared and stored, so outer spaces alone are no change. A new
// name goes to the provider connection without waiting for the next connect; whether the link has
// to be closed for it depends on the provider.
TEST_F(VexConnectionTest, DatabaseAndPortReachTheProviderConnectionAtOnce) {
  connection->SetDatabase(" main.db ");
  EXPECT_EQ(connection->Database(), "main.db");
  EXPECT_EQ(PropToString(Prop(prDatabase)), "main.db");
  connection->Connect();
  connection->SetDatabase("main.db  ");  // the same after trimming
  EXPECT_TRUE(connection->Connected());
  connection->SetDatabase("other.db");  // the fake can switch while connected
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(PropToString(Prop(prDatabase)), "other.db");
  // With this switch off the fake cannot change its database while connected, so the connection
  // closes first and then passes the name on. TearDown turns the switch on again.
  TFakeConnection::ChangeDatabaseConnected = false;
  connection->SetDatabase("third.db");
  EXPECT_FALSE(connection->Connected());
  EXPECT_EQ(PropToString(Prop(prDatabase)), "third.db");
  connection->Connect();
  connection->SetPort(5432);  // always disconnects
  EXPECT_FALSE(connection->Connected());
}

// Asking for the version does not connect implicitly; on a closed connection it is an error.
TEST_F(VexConnectionTest, ServerVersionNeedsAConnection) {
  EXPECT_EQ(ErrorText([&] { connection->ServerVersion(); }), "Connection is not connected");
  connection->Connect();
  EXPECT_EQ(connection->ServerVersionFull(), "Fake server 1.0");
}

TEST_F(VexConnectionTest, MapRulesAreWrittenAtEachConnectAndAChangeDisconnects) {
  connection->DataTypeMap().AddFieldNameRule("Total", ftInteger, false, "");
  connection->Connect();
  TCRMapRules& providerRules = *Fake().DataTypeMap();
  ASSERT_EQ(providerRules.Count(), 1);
  EXPECT_EQ(static_cast<TMapRule*>(providerRules.Items(0))->FieldName(), "Total");
  connection->DataTypeMap().AddFieldNameRule("Price", ftFloat, false, "");
  EXPECT_FALSE(connection->Connected());
  connection->Connect();
  // Two rules and not three: each connect writes the provider's list anew instead of adding to
  // what the last connect left there.
  EXPECT_EQ(Fake().DataTypeMap()->Count(), 2);
}

// The front end wraps the data access error in an EVexError that keeps the message and carries the
// original as its inner error. A plain exception has to come out with its own type, which callers
// may be catching.
TEST_F(VexConnectionTest, DataAccessErrorsComeOutAsVexErrorsOthersUnchanged) {
  Fake().Server().Down = true;
  try {
    connection->Connect();
    FAIL() << "no error";
  } catch (const EVexError& e) {
    EXPECT_EQ(e.Message(), "fake server: down");
    ASSERT_NE(e.InnerError(), nullptr);
    EXPECT_NE(dynamic_cast<const EFakeServerError*>(e.InnerError()), nullptr);
    EXPECT_FALSE(e.IsFatalError());
  }
  // A failed connect must not leave a count behind, or the connection would seem to be in use.
  EXPECT_EQ(connection->ConnectCount(), 0);
  Fake().Server().Down = false;
  Fake().Server().DownPlain = true;
  try {
    connection->Connect();
    FAIL() << "no error";
  } catch (const EDAError&) {
    // This handler has to stand before the one for Exception, which would also take a wrapped
    // error and let the test pass on the text alone.
    FAIL() << "a plain exception was wrapped";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "fake server: down (plain)");
  }
  // A wrapped fatal error answers as its inner error.
  EVexError fatal(std::make_exception_ptr(EFakeServerError("lost", true)));
  EXPECT_TRUE(fatal.IsFatalError());
  EXPECT_EQ(fatal.Message(), "lost");
}

// The string names only settings that differ from their defaults, so a new connection gives an
// empty text. On reading, LOGINPROMPT is taken for Login Prompt, and the provider may come after
// other parameters.
TEST_F(VexConnectionTest, ConnectionStringOfTheUniversalConnection) {
  EXPECT_EQ(connection->ConnectString(), "Provider Name=FakeSQL;Login Prompt=False");
  auto fresh = Construct<TVexConnection>(nullptr);
  EXPECT_EQ(fresh->ConnectString(), "");
  fresh->SetConnectString("Database=db1;LOGINPROMPT=false;Provider Name=FakeSQL");
  EXPECT_EQ(fresh->Provider(), &test::FakeVexProvider());
  EXPECT_EQ(fresh->Database(), "db1");
  EXPECT_FALSE(fresh->LoginPrompt());
  // The builder's own parameter first, then the extension's by falling priority.
  EXPECT_EQ(fresh->ConnectString(), "Provider Name=FakeSQL;Database=db1;Login Prompt=False");
  // The quotes protect the semicolon, which would otherwise end the password after "a".
  fresh->SetConnectString("Provider Name=FakeSQL;User ID=u;Password=\"a;b\";Port=7");
  EXPECT_EQ(fresh->Password(), "a;b");
  EXPECT_EQ(fresh->Username(), "u");
  EXPECT_EQ(fresh->Port(), 7);
  EXPECT_EQ(ErrorText([&] { fresh->SetConnectString("Provider Name=Nope"); }),
            "Invalid connection parameter value:\r\nProvider Name=Nope\r\nNope is not a valid "
            "provider name");
  EXPECT_EQ(fresh->ProviderName(), FakeProviderName);  // the previous text was read again
  // Only the first 43 characters are compared: 35 for the heading, 2 for the line break and 6 for
  // "Port=x". The reason that follows is left open.
  EXPECT_EQ(
      ErrorText([&] { fresh->SetConnectString("Provider Name=FakeSQL;Port=x"); }).substr(0, 43),
      "Invalid connection parameter value:\r\nPort=x");
  EXPECT_EQ(ErrorText([&] { fresh->GetConnectionStringParam(-99); }),
            "Connection parameter is unknown");
  // A provider option by its property code.
  EXPECT_EQ(fresh->GetConnectionStringParam(prConnectionTimeout).ToInt32(), 15);
  fresh->SetConnectionStringParam(prConnectionTimeout, Variant(25));
  EXPECT_EQ(fresh->SpecificOptions().Text(), "FakeSQL.ConnectionTimeout=25\r\n");
}

// Macro names ignore case, and a name may be added several times with different conditions. A
// condition holds when it names the current provider or a macro that is itself active.
TEST_F(VexConnectionTest, MacrosWithConditions) {
  TVexMacros& macros = connection->Macros();
  const int version = connection->MacrosVersion();
  macros.Add("tbl", "plain");
  macros.Add("TBL", "fake", "FakeSQL");  // a true condition overrides the plain value
  // "nothing" is neither the provider nor a macro, so this entry is inactive and the unconditional
  // SEP gives "second". As sep then has a value, the condition of x holds as well.
  macros.Add("sep", "first", "nothing");
  macros.Add("SEP", "second");
  macros.Add("x", "1", "sep");  // true through another macro
  EXPECT_GT(connection->MacrosVersion(), version);
  EXPECT_EQ(PropToString(connection->ActiveMacroValueByName("Tbl")), "fake");
  EXPECT_EQ(PropToString(connection->ActiveMacroValueByName("sep")), "second");
  EXPECT_EQ(PropToString(connection->ActiveMacroValueByName("x")), "1");
  EXPECT_TRUE(connection->ActiveMacroValueByName("none").IsNull());
  // {tbl} becomes "fake", and since x is active the text between {if x} and {endif} stays while
  // the two marks go.
  std::string sql = "select * from {tbl}{if x} where 1{endif}";
  connection->ExpandMacros(sql);
  EXPECT_EQ(sql, "select * from fake where 1");

  // With the order reversed, the conditional value stays.
  macros.Clear();
  macros.Add("tbl", "fake", "FakeSQL");
  macros.Add("tbl", "plain");
  EXPECT_EQ(PropToString(connection->ActiveMacroValueByName("tbl")), "fake");

  macros.Clear();
  macros.Add("self", "1", "self");
  EXPECT_EQ(ErrorText([&] { connection->ActiveMacroValueByName("self"); }),
            "Cyclic macros conditions");
  // Without a provider the lookup gives null before it looks at conditions: the same macro that
  // raised the cyclic error no longer does.
  connection->SetProviderName("");
  EXPECT_TRUE(connection->ActiveMacroValueByName("self").IsNull());
}

// A text without braces, double quotes or "--" skips the formatter: it must
// come back exactly as the formatter itself would give it.
TEST_F(VexConnectionTest, TextsWithoutMacrosComeBackAsTheFormatterGivesThem) {
  connection->Macros().Add("tbl", "orders");
  // The samples hold what a careless shortcut could damage: doubled quotes, tabs and line breaks,
  // block comments, single minus signs, a literal that never ends, trailing spaces and non-ASCII
  // letters.
  const char* texts[] = {
      "",
      "insert into t (Num,Code) values (1,'O''Brien')",
      "select a,\tb\r\nfrom t /* block */ where c = 1.5e3 and d <> -2",
      "select [x y], `z` from t where a-b > 0",
      "select 'unterminated",
      "select 'a /* not a comment */' from t;  ",
      "update t set a = 'é ünï' where b = 'x}'",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // A formatter of its own gives the reference result. Comparing with the input too shows that
    // skipping the formatter loses nothing for these texts.
    test::TFakeSqlFormatter formatter;
    std::string formatted = text;
    formatter.Expand(formatted);
    std::string expanded = text;
    connection->ExpandMacros(expanded);
    EXPECT_EQ(expanded, formatted);
    EXPECT_EQ(expanded, text);
  }
  // Braces still go through it.
  std::string sql = "select * from {tbl} -- note";
  connection->ExpandMacros(sql);
  EXPECT_EQ(sql, "select * from orders /* note */");
  sql = "{tbl}";
  connection->ExpandMacros(sql);
  EXPECT_EQ(sql, "orders");
  // So does a double quote or a "--" alone, wherever it stands: the text ends
  // as the formatter gives it, the comments rewritten.
  struct TCase {
    const char* Text;
    bool Rewritten;
  } cases[] = {
      {"--x", true},
      {"select 1 --", true},
      {"select a-b, c --d\nfrom t", true},
      {"select \"a b\" from t", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string expanded = c.Text;
    connection->ExpandMacros(expanded);
    test::TFakeSqlFormatter formatter;
    std::string formatted = c.Text;
    formatter.Expand(formatted);
    EXPECT_EQ(expanded, formatted);
    // For texts with "--" the result must differ from the input; otherwise the comparison above
    // would also pass if neither side did anything. The quoted text is not expected to change.
    if (c.Rewritten) {
      EXPECT_NE(expanded, c.Text);
    }
  }
}

// The handler gets the current values under fixed names and may change them. What it leaves there
// goes to the provider connection for this connect: "u" is offered and "admin" is used.
TEST_F(VexConnectionTest, LoginEventGetsAndSetsTheLoginParameters) {
  connection->SetLoginPrompt(true);
  connection->SetUsername("u");
  std::string seen;
  connection->SetOnLogin([&](TCustomDAConnection*, TStrings& params) {
    seen = params.Text();
    params.SetValues("USERNAME", "admin");
    params.SetValues("PASSWORD", "pw");
  });
  connection->Connect();
  EXPECT_EQ(seen, "SERVER=\r\nUSERNAME=u\r\nPASSWORD=\r\n");
  EXPECT_EQ(Fake().GetUsername(), "admin");
  EXPECT_EQ(Fake().GetPassword(), "pw");
  // Without an event no dialog exists to ask: the connect goes on.
  connection->Disconnect();
  connection->SetOnLogin(nullptr);
  connection->Connect();
  EXPECT_TRUE(connection->Connected());
}

// A login dialog that connects its connection, or answers "cancelled".
class TTestConnectDialog : public TCustomConnectDialog {
  VEX_CLASS(TTestConnectDialog, TCustomConnectDialog)
 public:
  using TCustomConnectDialog::TCustomConnectDialog;
  // The dialog makes the connection itself through PerformConnect; its result then says whether
  // the login went through. The call is counted before the cancel test, so a cancelled dialog
  // counts as shown.
  bool Execute() override {
    ++Shown;
    if (Cancel) return false;
    Connection()->PerformConnect();
    return true;
  }
  // Static, because the connection creates the dialog from the class the hook returns and the test
  // never holds the instance.
  static inline int Shown = 0;
  static inline bool Cancel = false;
};

TEST_F(VexConnectionTest, TheLoginDialogOfTheHookConnectsOrCancelsSilently) {
  connection->SetLoginPrompt(true);
  connection->Connect();  // no hook: no dialog, the connect goes on
  EXPECT_TRUE(connection->Connected());
  connection->Disconnect();
  DefConnectDialogClassProc = [] { return TClass(&TTestConnectDialog::StaticClass()); };
  connection->Connect();
  EXPECT_EQ(TTestConnectDialog::Shown, 1);
  EXPECT_TRUE(connection->Connected());
  connection->Disconnect();
  TTestConnectDialog::Cancel = true;
  // Cancelling ends the connect with EAbort, the exception for a silent stop, so the caller does
  // not go on as if connected. Neither the connected state nor the count may change.
  EXPECT_THROW(connection->Connect(), EAbort);
  EXPECT_FALSE(connection->Connected());
  EXPECT_EQ(connection->ConnectCount(), 0);
  // The hook is global and the flag static. Left set, they would bring up the dialog in later
  // tests that connect with a login prompt.
  DefConnectDialogClassProc = nullptr;
  TTestConnectDialog::Cancel = false;
}

// The base's settings and handlers come along with the front end's own.
TEST_F(VexConnectionTest, AssignToCopiesTheBaseSettingsAndTheProviderSettings) {
  connection->SetUsername("scott");
  connection->SetServerName("db-host");
  connection->SetConvertEOL(true);
  connection->SetAutoCommit(false);
  connection->Options().SetLocalFailover(true);
  connection->PoolingOptions().SetMaxPoolSize(7);
  connection->DataTypeMap().AddFieldNameRule("Total", ftInteger, false, "");
  auto dialog = Construct<TCustomConnectDialog>(nullptr);
  connection->SetConnectDialog(dialog.get());
  int errors = 0;
  int logins = 0;
  connection->SetOnError([&](TObject*, EDAError&, bool&) { ++errors; });
  connection->SetOnLogin([&](TCustomDAConnection*, TStrings&) { ++logins; });
  connection->SetDatabase("main.db");
  connection->SetPort(5432);
  connection->Macros().Add("TOP", "10", "");
  connection->SpecificOptions().Add("ConnectionTimeout=30");

  auto copy = Construct<TVexConnection>(nullptr);
  // Both connections are closed here, and assigning opens neither: the list of events is still
  // empty until the copied handler is called by hand below.
  copy->Assign(connection.get());
  EXPECT_EQ(copy->Username(), "scott");
  EXPECT_EQ(copy->Server(), "db-host");
  EXPECT_FALSE(copy->LoginPrompt());
  EXPECT_TRUE(copy->ConvertEOL());
  EXPECT_FALSE(copy->AutoCommit());
  EXPECT_TRUE(copy->Options().LocalFailover());
  EXPECT_EQ(copy->PoolingOptions().MaxPoolSize(), 7);
  EXPECT_EQ(copy->DataTypeMap().Count(), 1);
  EXPECT_EQ(copy->ConnectDialog(), dialog.get());
  // An assertion that ends the test, because the lines below call some of these handlers and an
  // empty one cannot be called.
  ASSERT_TRUE(copy->OnError() && copy->OnLogin() && copy->BeforeConnect() && copy->AfterConnect() &&
              copy->BeforeDisconnect() && copy->AfterDisconnect());
  bool fail = true;
  EDAError error(1, "x");
  // Calling the handlers through the copy raises the counters of the original's handlers, which
  // proves that the same handlers were copied and not merely some.
  copy->OnError()(copy.get(), error, fail);
  TStringList params;
  copy->OnLogin()(copy.get(), params);
  copy->BeforeConnect()(copy.get());
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(events, std::vector<std::string>{"BeforeConnect"});
  EXPECT_EQ(copy->ProviderName(), FakeProviderName);
  EXPECT_EQ(copy->Database(), "main.db");
  EXPECT_EQ(copy->Port(), 5432);
  ASSERT_EQ(copy->Macros().Count(), 1);
  EXPECT_EQ(copy->Macros().Items(0)->Value(), "10");
  EXPECT_EQ(copy->SpecificOptions().Text(), connection->SpecificOptions().Text());
  copy.reset();  // before the dialog it points to
}

TEST_F(VexConnectionTest, AStreamedConnectWaitsForLoadedAndKeepDesignConnected) {
  RegisterClass(TVexConnection::StaticClass());
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    // Connected stands before Database in the text, so connecting as soon as it is read would miss
    // the name that follows. The request is kept until loading is complete, and is dropped if
    // KeepDesignConnected is False.
    const std::string text = std::string("object C: TVexConnection\n  LoginPrompt = False\n") +
                             "  Options.KeepDesignConnected = " + (keep ? "True" : "False") +
                             "\n  ProviderName = 'FakeSQL'\n  Connected = True\n" +
                             "  Database = 'later.db'\nend\n";
    auto streamed = Construct<TVexConnection>(nullptr);
    TStringStream stream(text);
    ReadComponent(stream, *streamed);
    EXPECT_EQ(streamed->Connected(), keep);
    EXPECT_EQ(streamed->Database(), "later.db");
  }
  UnRegisterClass(TVexConnection::StaticClass());
}

TEST_F(VexConnectionTest, MapRulesNameFieldTypesThroughTheFieldTypeMap) {
  TDAMapRules& rules = connection->DataTypeMap();
  EXPECT_EQ(&rules.GetFieldTypeInfos(), &DAFieldTypeInfos());
  EXPECT_EQ(rules.GetDataType(ftInteger), dtInt32);
  rules.AddFieldNameRule("Code", ftString, 20, false, "");
  connection->Connect();
  // The front end's rule names a field type, the provider's rule a data type: ftString with length
  // 20 arrives as dtAStr with length 20.
  auto* rule = static_cast<TCRMapRule*>(Fake().DataTypeMap()->Items(0));
  EXPECT_EQ(rule->DataType(), dtAStr);
  EXPECT_EQ(rule->FieldLength(), 20);
  // The connection's rules check the database type as well.
  EXPECT_THROW(rules.AddDBTypeRule(12345, ftInteger, false, ""), EInvalidDBTypeMapping);
  // The length is what is refused: ftInteger without one is accepted in the other tests of map
  // rules.
  EXPECT_THROW(rules.AddFieldNameRule("Code", ftInteger, 4, false, ""), EInvalidFieldTypeMapping);
}

TEST_F(VexConnectionTest, EachComponentKindHasItsOptionList) {
  const TVexProvider& provider = test::FakeVexProvider();
  EXPECT_EQ(provider.GetComponentOptionsList(connection.get()), provider.GetConnectionOptions());
  EXPECT_EQ(provider.GetComponentOptionsList(connection->DefaultTransaction()),
            provider.GetTransactionOptions());
  TComponent plain(nullptr);
  // A component of no known kind has no list, so even Direct, a valid option of the connection, is
  // reported as invalid for it.
  EXPECT_EQ(provider.GetComponentOptionsList(&plain), nullptr);
  EXPECT_EQ(ErrorText([&] { provider.ValidateOption(&plain, "FakeSQL", "Direct"); }),
            "Direct is not a valid option name for FakeSQL VexProvider");
}

// Clients are told before the link closes, and a fatal error from one of them must not leave the
// connection open. With one failure the calls go: told and thrown, told again without an error,
// then told a third time.
TEST_F(VexConnectionTest, AClientsFatalErrorDoesNotStopTheDisconnect) {
  TObject client;
  int told = 0;
  int failures = 1;
  connection->RegisterClient(&client, [&](TObject*, bool connecting) {
    if (connecting) return;
    ++told;
    if (failures-- > 0) throw EFakeServerError("client lost", true);
  });
  connection->Connect();
  connection->Disconnect();
  EXPECT_FALSE(connection->Connected());
  // Told, failed, told again; then once more by the framework's sequence.
  EXPECT_EQ(told, 3);
  // A client that always fails cannot hold the disconnect: its error comes
  // out once the connection is closed.
  failures = 100;
  connection->Connect();
  EXPECT_EQ(ErrorText([&] { connection->Disconnect(); }), "client lost");
  EXPECT_FALSE(connection->Connected());
  // The client and the counters its callback uses are locals, while the connection lives until the
  // fixture goes; it must forget them before then.
  connection->UnRegisterClient(&client);
}

TEST_F(VexConnectionTest, TheIOHandlerListsTheConnectionAsItsClient) {
  TCRIOHandler first, second;
  connection->Connect();
  connection->SetIOHandler(&first);
  EXPECT_FALSE(connection->Connected());
  EXPECT_TRUE(first.HasClient(connection.get()));
  EXPECT_EQ(Fake().IOHandler(), &first);
  connection->SetIOHandler(&second);
  EXPECT_FALSE(first.HasClient(connection.get()));
  EXPECT_TRUE(second.HasClient(connection.get()));
  // The connection signs off from the handler as it is destroyed, or the handler would keep a
  // pointer to a dead client. Resetting it here also ends it before the two local handlers.
  connection.reset();
  EXPECT_TRUE(second.Clients().empty());
}

// Ping opens a closed connection for its own use and gives its count back. As this is not
// disconnected mode, the connection stays open at count 0.
TEST_F(VexConnectionTest, PingCountsItsConnect) {
  connection->Ping();
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(connection->ConnectCount(), 0);
}

// ---------------------------------------------------------------------------
// Failover

// A connection whose provider connection loses the link at the next
// statement, run as the SQL component would run it.
class FailoverTest : public VexConnectionTest {
 protected:
  void SetUp() override {
    VexConnectionTest::SetUp();
    // Takes one prepared answer per call, first in first out. With none left it does not touch the
    // mode, so the connection's default for the operation applies.
    connection->SetOnConnectionLost(
        [this](TObject*, TComponent*, TConnLostCause cause, TRetryMode& mode) {
          causes.push_back(cause);
          if (retryModes.empty()) return;
          mode = retryModes.front();
          retryModes.erase(retryModes.begin());
        });
    connection->SetOnError([this](TObject*, EDAError& e, bool&) {
      errors.push_back(e.Message());
      wrapped = dynamic_cast<EVexError*>(&e) != nullptr;
    });
    connection->Connect();
    command = connection->GetICommandClass()->Create();
    command->SetConnection(connection->IConnection());
    command->SetSQL("select 1");
  }
  // Runs the statement once as an operation of the given kind; "failover"
  // when the reconnect asks for a repetition.
  std::string Run(TConnLostCause operation) {
    Fake().Server().LoseConnection = true;
    connection->PushOperation(operation, true);
    std::string outcome = "ok";
    try {
      command->Execute();
    } catch (const EFailOver& e) {
      outcome = "failover " + std::to_string(e.ConnLostCause());
    } catch (const Exception& e) {
      outcome = e.Message();
    }
    // Reached on the error paths too, since the handlers above catch them; a missed pop would
    // leave the operation on the stack for the next run.
    connection->PopOperation();
    return outcome;
  }

  // The command goes first, as it works on the provider connection. The connection must go here
  // and not with the base fixture: members of this class are destroyed before those of the base,
  // and its handlers would then record into vectors that no longer exist.
  void TearDown() override {
    command.reset();
    connection.reset();
    VexConnectionTest::TearDown();
  }

  std::vector<TConnLostCause> causes;
  std::vector<TRetryMode> retryModes;
  std::vector<std::string> errors;
  bool wrapped = false;
  std::unique_ptr<TCRCommand> command;
};

// Without the option the lost-connection handler is not even asked, so causes stays empty. The
// error goes to OnError and to the caller, and the connection is closed.
TEST_F(FailoverTest, WithoutLocalFailoverAFatalErrorDisconnects) {
  EXPECT_EQ(Run(clExecute), "fake server: connection lost");
  EXPECT_FALSE(connection->Connected());
  EXPECT_TRUE(causes.empty());
  EXPECT_EQ(errors, std::vector<std::string>{"fake server: connection lost"});
  EXPECT_TRUE(wrapped) << "the handlers see the front end's wrapper";
}

TEST_F(FailoverTest, EveryRetryMode) {
  connection->Options().SetLocalFailover(true);
  connection->Connect();
  command->SetConnection(connection->IConnection());
  struct Case {
    const char* name;
    TConnLostCause operation;
    std::vector<TRetryMode> modes;  // the handler's answers (none: keep the default)
    std::string outcome;
    bool connected;
  } cases[] = {
      {"open: default reconnects and repeats", clOpen, {}, "failover 2", true},
      {"execute: default raises", clExecute, {}, "fake server: connection lost", false},
      {"execute: asked to repeat", clExecute, {rmReconnectExecute}, "failover 1", true},
      {"open: reconnect only", clOpen, {rmReconnect}, "fake server: connection lost", true},
      {"open: raise", clOpen, {rmRaise}, "fake server: connection lost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens the link again after a row that ended disconnected. It has to come before the call
    // counter is read, so that the difference below counts reconnects alone.
    connection->Connect();
    errors.clear();
    causes.clear();
    retryModes = c.modes;
    const int connects = Fake().ConnectCalls;
    EXPECT_EQ(Run(c.operation), c.outcome);
    EXPECT_EQ(connection->Connected(), c.connected);
    EXPECT_EQ(causes, std::vector<TConnLostCause>{c.operation});
    EXPECT_EQ(Fake().ConnectCalls - connects, c.connected ? 1 : 0);
    // A repeated operation reports no error.
    EXPECT_EQ(errors.empty(), c.outcome.rfind("failover", 0) == 0);
    EXPECT_EQ(connection->OperationsStackLen(), 0);
  }
}

// Setting fail to false hides the message, not the failure: the caller still gets EAbort and
// cannot go on as if the statement had run. A non-fatal error leaves the connection open.
TEST_F(FailoverTest, OnErrorMaySuppressANonFatalError) {
  connection->SetOnError([this](TObject*, EDAError& e, bool& fail) {
    errors.push_back(e.Message());
    fail = false;
  });
  command->SetSQL("select * from missing");
  EXPECT_THROW(command->Execute(), EAbort);
  EXPECT_EQ(errors, std::vector<std::string>{"no such table: missing"});
  EXPECT_TRUE(connection->Connected());
}

// The same statement as in the test before, but a fatal error closes the connection. The flag is
// static and TearDown does not reset it, so it is turned back straight after use.
TEST_F(FailoverTest, TheFakesSwitchMakesEveryErrorFatal) {
  EFakeServerError::AllFatal = true;
  command->SetSQL("select * from missing");
  EXPECT_EQ(ErrorText([&] { command->Execute(); }), "no such table: missing");
  EFakeServerError::AllFatal = false;
  EXPECT_FALSE(connection->Connected());
}

TEST_F(FailoverTest, AReconnectThatKeepsFailingEndsDisconnected) {
  connection->Options().SetLocalFailover(true);
  // The handler is asked again after a failed attempt: three answers cause three reconnects and
  // the fourth ends the loop, hence four causes. The caller gets the error that began it, not the
  // "down" of the attempts.
  retryModes = {rmReconnectExecute, rmReconnectExecute, rmReconnectExecute, rmRaise};
  Fake().Server().Down = true;  // every reconnect fails
  EXPECT_EQ(Run(clOpen), "fake server: connection lost");
  EXPECT_EQ(causes.size(), 4u);
  EXPECT_FALSE(connection->Connected());
  EXPECT_EQ(Fake().ConnectCalls, 4);  // the first connect and three attempts
}

// A reconnect would silently lose the work of the open transaction, so the handler is not asked
// and the error comes out. Afterwards the transaction no longer counts as active.
TEST_F(FailoverTest, AnActiveTransactionThatCannotBeRestoredBlocksFailover) {
  connection->Options().SetLocalFailover(true);
  connection->StartTransaction();
  EXPECT_FALSE(connection->IsFailOverAllowed());
  EXPECT_EQ(Run(clOpen), "fake server: connection lost");
  EXPECT_TRUE(causes.empty());
  EXPECT_FALSE(connection->Connected());
  EXPECT_FALSE(connection->InTransaction());
}

TEST_F(FailoverTest, ARestorableTransactionIsStartedAgainAfterTheReconnect) {
  test::TFakeTransaction::Restorable = true;
  connection->Options().SetLocalFailover(true);
  connection->StartTransaction();
  EXPECT_EQ(Run(clOpen), "failover 2");
  connection->RestoreAfterFailOver();  // what the repeated operation does first
  EXPECT_TRUE(connection->InTransaction());
  // The count is 1 and not 2: the transaction is started anew in place of the lost one, not nested
  // in it. The log shows both starts, one before the loss and one after the reconnect.
  EXPECT_EQ(connection->DefaultTransaction()->TrStartCount(), 1);
  test::TFakeTransaction::Restorable = false;
  const std::vector<std::string>& log = Fake().Server().Log;
  EXPECT_EQ(std::count(log.begin(), log.end(), "BEGIN"), 2);
}

}  // namespace
}  // namespace vex
