// The connect dialog's settings: label sets, login values and server history
// in the registry store of a per-test configuration folder, whose files are
// read back with Python's configparser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "DBAccess.h"
#include "Filer.h"
#include "MemData.h"
#include "Registry.h"
#include "Streams.h"
#include "SysUtils.h"
#include "TempDir.h"

namespace vex {
namespace {

// An enumerator that lists the servers a test gives it.
class TListEnumerator : public TCRServerEnumerator {
  VEX_CLASS(TListEnumerator, TCRServerEnumerator)
 public:
  void GetServerList(TStrings& List) override {
    // Clearing first means the caller's list is replaced, not extended, so an empty Servers leaves
    // it empty.
    List.Clear();
    for (const std::string& s : Servers) List.Add(s);
  }
  // Static because the dialog is handed just the class and holds its own enumerator, so a test has
  // no instance to fill beforehand. It outlives a test, hence the clear in SetUp.
  static inline std::vector<std::string> Servers;
};

// A dialog of a product whose keys live under KeyPath.
class TTestConnectDialog : public TCustomConnectDialog {
  VEX_CLASS(TTestConnectDialog, TCustomConnectDialog)
 public:
  using TCustomConnectDialog::TCustomConnectDialog;
  // Read at call time, so a test may set KeyPath after SetUp has built the dialog. Empty puts the
  // keys directly under the store's root.
  std::string GetKeyPath() override { return KeyPath; }
  TCRServerEnumeratorClass GetServerEnumeratorClass() override {
    return &TListEnumerator::StaticClass();
  }
  static inline std::string KeyPath;
};

// What the form hook saw and what it types in.
struct TFormScript {
  bool Answer = true;
  std::string Username, Password, Server;  // typed when Answer
  // Recorded before anything is typed, so these show what Execute had loaded into the connection
  // for the form.
  std::string SeenUsername, SeenPassword, SeenServer;
  int Runs = 0;
};
// Global because RunForm is a free function and has no other way to reach the running test's
// script. SetUp resets it.
TFormScript Form;

// Stands in for the login form. It first records the connection's values, then overwrites all
// three when the script confirms, even with empty strings; on a cancel it leaves the connection
// alone. The result tells Execute whether the user confirmed.
bool RunForm(TCustomConnectDialog* dialog) {
  TCustomDAConnection* c = dialog->Connection();
  ++Form.Runs;
  Form.SeenUsername = c->Username();
  Form.SeenPassword = c->Password();
  Form.SeenServer = c->Server();
  if (Form.Answer) {
    c->SetUsername(Form.Username);
    c->SetPassword(Form.Password);
    c->SetServerName(Form.Server);
  }
  return Form.Answer;
}

// Copies the list into a vector, so that one EXPECT_EQ compares number and order and prints both
// sides.
std::vector<std::string> Items(const TStrings& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
  return items;
}

class ConnectDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // The text has to be copied before setenv below, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) FOldXdg = old;
    // Sends the registry store into this test's own folder. It has to happen before a test opens a
    // key, or the user's real configuration would be read and written.
    setenv("XDG_CONFIG_HOME", Dir.Path().c_str(), 1);
    // Form, KeyPath and Servers are globals or statics; without these resets one test's values
    // would reach the next.
    Form = TFormScript();
    TTestConnectDialog::KeyPath.clear();
    TListEnumerator::Servers.clear();
    Connection = Construct<TCustomDAConnection>(nullptr);
    Dialog = std::make_unique<TTestConnectDialog>(nullptr);
    Dialog->SetConnection(Connection.get());
  }
  void TearDown() override {
    // The hooks are global too, and a leftover RunForm would make the test without a form hook
    // fail.
    ConnectDialogFormProc = nullptr;
    GetHostTitleProc = nullptr;
    // The dialog goes while the store still points at the test folder; the environment is restored
    // after that.
    Dialog.reset();
    if (FOldXdg)
      setenv("XDG_CONFIG_HOME", FOldXdg->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  // Where the store puts its files: each part of a key path but the last is a folder, and the last
  // names an .ini file. Connect\Reports is thus Root()/Connect/Reports.ini.
  std::string Root() const { return Dir.Path() + "/vex/registry"; }
  void Login(const std::string& user, const std::string& password, const std::string& server) {
    Connection->SetUsername(user);
    Connection->SetPassword(password);
    Connection->SetServerName(server);
  }
  // The values of a key's file as configparser reads them ("name=value").
  std::vector<std::string> FileValues(const std::string& file) {
    // Splitting at "=" alone keeps a colon inside a name or value, optionxform = str keeps the
    // case of names, and without interpolation a percent sign is plain text. The lines come in
    // file order, so the tests also check the order of writing. configparser skips a file that
    // does not exist, and the missing Values section then raises an error in the script.
    return test::RunPython(
        "import configparser\n"
        "p = configparser.RawConfigParser(delimiters=('=',), interpolation=None)\n"
        "p.optionxform = str\n"
        "p.read(r'''" +
        file +
        "''', encoding='utf-8')\n"
        "for name, value in p.items('Values'): print(name + '=' + value)\n");
  }
  // Creates the key if needed and writes the values in the order given. The ASSERT leaves just
  // this helper, so a failure here is reported but the calling test runs on.
  void WriteKey(const std::string& key,
                const std::vector<std::pair<std::string, std::string>>& values) {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(key, true));
    for (const auto& [name, value] : values) registry.WriteString(name, value);
  }

  // Declared first and so destroyed last: the folder outlives the connection and the dialog.
  test::TTempDir Dir;
  std::unique_ptr<TCustomDAConnection> Connection;
  std::unique_ptr<TTestConnectDialog> Dialog;

 private:
  // Empty when the variable was unset, which TearDown must tell apart from one set to an empty
  // string.
  std::optional<std::string> FOldXdg;
};

TEST_F(ConnectDialogTest, LabelSetsGiveTheirTextsAndAChangeSwitchesToCustom) {
  struct Case {
    TLabelSet set;
    const char* caption;
    const char* user;
    const char* server;
    const char* connect;
    const char* cancel;
  } cases[] = {
      {lsEnglish, "Connect", "User Name", "Server", "Connect", "Cancel"},
      {lsRussian, "Соединение", "Имя", "Сервер", "Соединить", "Отмена"},
      {lsGerman, "Anmeldung", "Benutzername", "Host-Zeichenfolge", "Ok", "Abbrechen"},
      {lsPolish, "Rejestracja", "Użytkownik", "Opis hosta", "Ok", "Anuluj"},
      {lsSpanish, "Conectar", "Usuario", "Cadena Conexiyn", "Ok", "Cancelar"},
  };
  EXPECT_EQ(Dialog->LabelSet(), lsEnglish);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    Dialog->SetLabelSet(c.set);
    EXPECT_EQ(Dialog->LabelSet(), c.set);
    EXPECT_EQ(Dialog->Caption(), c.caption);
    EXPECT_EQ(Dialog->UsernameLabel(), c.user);
    EXPECT_EQ(Dialog->ServerLabel(), c.server);
    EXPECT_EQ(Dialog->ConnectButton(), c.connect);
    EXPECT_EQ(Dialog->CancelButton(), c.cancel);
  }
  // Spanish was the last set of the loop and is still in force here.
  EXPECT_EQ(Dialog->PasswordLabel(), "Clave");
  // Texts can also be fetched by number, the base of a label set plus an offset. Number 114 has no
  // text and gives an empty string, not an error.
  EXPECT_EQ(ConnectDialogLabel(LabelSetBase(lsItalian) + 12), "Modalità di connessione");
  EXPECT_EQ(ConnectDialogLabel(LabelSetBase(lsCustom) + 13), "Mode");
  EXPECT_EQ(ConnectDialogLabel(114), "");
  Dialog->SetLabelSet(lsGerman);
  // One changed label turns the set into lsCustom, but the other texts stay: the caption below is
  // still the German one.
  Dialog->SetServerLabel("Rechner");
  EXPECT_EQ(Dialog->LabelSet(), lsCustom);
  EXPECT_EQ(Dialog->Caption(), "Anmeldung");
  Dialog->SetLabelSet(lsFrench);
  Dialog->SetCancelButton("Non");
  EXPECT_EQ(Dialog->LabelSet(), lsCustom);
  // The same caption again is no change.
  Dialog->SetLabelSet(lsFrench);
  Dialog->Server().SetCaption("Serveur");
  EXPECT_EQ(Dialog->LabelSet(), lsFrench);
}

TEST_F(ConnectDialogTest, TheConnectedServerComesFirstInTheHistory) {
  // The match ignores case: "b" finds "B", takes its place with the new spelling and moves to the
  // front. A and C keep their order behind it, so three entries stay three.
  WriteKey("Connect", {{"Server 1", "A"}, {"Server 2", "B"}, {"Server 3", "C"}});
  Connection->SetServerName("b");
  Dialog->SaveServerListToRegistry();
  EXPECT_EQ(FileValues(Root() + "/Connect.ini"),
            (std::vector<std::string>{"Server 1=b", "Server 2=A", "Server 3=C"}));
  TStringList list;
  Dialog->GetServerList(list);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"b", "A", "C"}));
  // A new server goes in front of all of them; without a server nothing changes.
  Connection->SetServerName("D");
  // "D" matches none of the three, so the history grows to four and each older entry moves down by
  // one.
  TDBAccessUtils::SaveServerListToRegistry(Dialog.get());
  EXPECT_EQ(FileValues(Root() + "/Connect.ini"),
            (std::vector<std::string>{"Server 1=D", "Server 2=b", "Server 3=A", "Server 4=C"}));
  Connection->SetServerName("");
  Dialog->SaveServerListToRegistry();
  EXPECT_EQ(FileValues(Root() + "/Connect.ini").size(), 4u);
}

TEST_F(ConnectDialogTest, ExecuteWithoutAFormHookLeavesTheConnectionAsItWas) {
  // The trailing backslash makes no difference: the values end up in Connect.ini, as the last
  // check reads them.
  WriteKey("Connect\\", {{"Username", "stored"}, {"Server", "stored-host"}});
  Login("u", "p", "s");
  EXPECT_FALSE(Dialog->Execute());
  EXPECT_EQ(Connection->Username(), "u");
  EXPECT_EQ(Connection->Password(), "p");
  EXPECT_EQ(Connection->Server(), "s");
  // A hook that cancels: the same, and nothing is written.
  ConnectDialogFormProc = &RunForm;
  Form.Answer = false;
  EXPECT_FALSE(Dialog->Execute());
  // The stored login is put into the connection before the form runs, in place of "u" and "s".
  // After the cancel, the earlier values have to come back, password included.
  EXPECT_EQ(Form.SeenUsername, "stored");
  EXPECT_EQ(Form.SeenServer, "stored-host");
  EXPECT_EQ(Form.SeenPassword, "");  // not saved: the dialog starts without it
  EXPECT_EQ(Connection->Username(), "u");
  EXPECT_EQ(Connection->Password(), "p");
  EXPECT_EQ(Connection->Server(), "s");
  // There is no "Server 1" either: a cancelled login adds nothing to the history.
  EXPECT_EQ(FileValues(Root() + "/Connect.ini"),
            (std::vector<std::string>{"Username=stored", "Server=stored-host"}));
}

TEST_F(ConnectDialogTest, AConfirmedLoginIsStoredAndReadByTheNextExecute) {
  ConnectDialogFormProc = &RunForm;
  // The host's title becomes a subkey for the login, so it goes to Connect/Reports.ini, while the
  // server history stays in Connect.ini above it.
  GetHostTitleProc = [] { return std::string("Reports"); };
  Form.Username = "scott";
  Form.Password = "tiger";
  Form.Server = "db1";
  ASSERT_TRUE(Dialog->Execute());
  EXPECT_EQ(Connection->Username(), "scott");
  const std::string login = Root() + "/Connect/Reports.ini";
  EXPECT_EQ(FileValues(login), (std::vector<std::string>{"Username=scott", "Server=db1"}));
  EXPECT_EQ(FileValues(Root() + "/Connect.ini"), (std::vector<std::string>{"Server 1=db1"}));

  // With SavePassword the password is stored, encoded as the connection
  // encodes it, and comes back decoded.
  Dialog->SetSavePassword(true);
  // Non-ASCII text, so that encoding and decoding are tried on more than single-byte characters.
  Form.Password = "пароль";
  ASSERT_TRUE(Dialog->Execute());
  EXPECT_EQ(FileValues(login), (std::vector<std::string>{
                                   "Username=scott", "Server=db1",
                                   "Password=" + TCustomDAConnection::EncodePassword("пароль")}));
  // Empties the connection so that what the form sees next can come from the store alone.
  Login("", "", "");
  Form.Answer = false;
  EXPECT_FALSE(Dialog->Execute());
  EXPECT_EQ(Form.SeenUsername, "scott");
  EXPECT_EQ(Form.SeenPassword, "пароль");
  EXPECT_EQ(Form.SeenServer, "db1");

  // A hidden option deletes its value at the next confirmed login.
  Form.Answer = true;
  Dialog->SetSavePassword(false);
  Dialog->UserName().SetVisible(false);
  ASSERT_TRUE(Dialog->Execute());
  EXPECT_EQ(FileValues(login), (std::vector<std::string>{"Server=db1"}));
}

TEST_F(ConnectDialogTest, AKeyUnderTheMakersFormerNameIsFound) {
  // Under this path no key exists yet, so the history and the user name read below must come from
  // the key written under the other name.
  TTestConnectDialog::KeyPath = "Software\\Quarlen\\Tools\\";
  WriteKey("Software\\HALVIK\\Tools\\Connect", {{"Server 1", "old-host"}, {"Username", "old"}});
  TStringList list;
  Dialog->GetServerList(list);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"old-host"}));
  ConnectDialogFormProc = &RunForm;
  Form.Answer = false;
  Dialog->Execute();
  EXPECT_EQ(Form.SeenUsername, "old");
  // Saving writes under the maker's present name and keeps the history.
  Form.Answer = true;
  Form.Username = "new";
  Form.Server = "new-host";
  ASSERT_TRUE(Dialog->Execute());
  // Without a host title, history and login share one file. The history is written first, with the
  // new server in front of the one taken over from the former key, and the login values follow.
  EXPECT_EQ(FileValues(Root() + "/Software/Quarlen/Tools/Connect.ini"),
            (std::vector<std::string>{"Server 1=new-host", "Server 2=old-host", "Username=new",
                                      "Server=new-host"}));
}

TEST_F(ConnectDialogTest, AbsentKeysAreSkippedSilently) {
  TStringList list;
  // An entry put in beforehand shows that a missing key leaves the caller's list as it is and does
  // not clear it.
  list.Add("kept");
  Dialog->GetServerList(list);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"kept"}));
  Login("u", "p", "s");
  ConnectDialogFormProc = &RunForm;
  Form.Answer = false;
  EXPECT_FALSE(Dialog->Execute());
  EXPECT_EQ(Form.SeenUsername, "u");
  // Looking for a key must not create it: after a read and a cancelled login there is still no
  // store folder.
  EXPECT_FALSE(DirectoryExists(Root()));
  // Without StoreLogInfo the store is never touched.
  Dialog->SetStoreLogInfo(false);
  Form.Answer = true;
  Form.Server = "x";
  EXPECT_TRUE(Dialog->Execute());
  // With the store off, the form gets the connection's own password. In the test with the
  // cancelling hook it started empty, because there the login came from the store.
  EXPECT_EQ(Form.SeenPassword, "p");
  EXPECT_FALSE(DirectoryExists(Root()));
}

TEST_F(ConnectDialogTest, ADevelopmentHostReadsTheStoredLoginOnlyWithoutAUserName) {
  WriteKey("Connect\\Qt Creator 12", {{"Username", "stored"}, {"Server", "h"}});
  GetHostTitleProc = [] { return std::string("Qt Creator 12"); };
  ConnectDialogFormProc = &RunForm;
  Form.Answer = false;
  Login("mine", "pw", "");
  Dialog->Execute();
  // A stored login exists, yet the connection's own user name keeps it from being read. Once the
  // name is emptied below, the same key is used.
  EXPECT_EQ(Form.SeenUsername, "mine");
  EXPECT_EQ(Form.SeenPassword, "pw");  // kept in a development host
  Login("", "pw", "");
  Dialog->Execute();
  EXPECT_EQ(Form.SeenUsername, "stored");
  EXPECT_TRUE(IsDesignTimeHost("Form1 - Qt Designer"));
  // Containing the tool's name is not enough for a title to count as a development host.
  EXPECT_FALSE(IsDesignTimeHost("My Qt Creator"));
  EXPECT_FALSE(IsDesignTimeHost(""));
}

TEST_F(ConnectDialogTest, ServerListFromTheEnumeratorOrTheHistory) {
  WriteKey("Connect", {{"Server 1", "hist"}});
  // With the history off, the enumerator is asked first. When it lists no server, the dialog falls
  // back on the stored history, as the second call shows.
  TDBAccessUtils::SetUseServerHistory(Dialog.get(), false);
  TListEnumerator::Servers = {"e1", "e2"};
  TStringList list;
  Dialog->GetServerList(list);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"e1", "e2"}));
  ASSERT_NE(Dialog->ServerEnumerator(), nullptr);
  EXPECT_TRUE(Dialog->ServerEnumerator()->IsExactly(&TListEnumerator::StaticClass()));
  TListEnumerator::Servers.clear();
  Dialog->GetServerList(list);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"hist"}));
  // The base dialog has no enumerator class of its own.
  auto base = std::make_unique<TCustomConnectDialog>(nullptr);
  base->SetUseServerHistory(false);
  try {
    base->GetServerList(list);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // rfind from position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Must be overrided (", 0), 0u) << e.what();
  }
}

TEST_F(ConnectDialogTest, ConnectionLinkOptionsAndErrors) {
  EXPECT_EQ(Dialog->Retries(), 3);
  EXPECT_TRUE(TDBAccessUtils::GetNeedConnect(Dialog.get()));
  TDBAccessUtils::SetNeedConnect(Dialog.get(), false);
  EXPECT_FALSE(Dialog->NeedConnect());
  // Password at 0 comes first and Server at 5 last, which leaves the user name between them. Had
  // the negative order been taken, Server would not be last.
  Dialog->Password().SetOrder(0);
  Dialog->Server().SetOrder(-4);  // ignored
  Dialog->Server().SetOrder(5);
  std::vector<TConnectDialogOption*> options;
  Dialog->GetOptions(options);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0]->Kind(), okPassword);
  EXPECT_EQ(options[1]->Kind(), okUserName);
  EXPECT_EQ(options[2]->Kind(), okServer);
  // Passing false reverses the order, and the vector is refilled, not appended to: Server is now
  // in front.
  Dialog->GetOptions(options, false);
  EXPECT_EQ(options[0]->Kind(), okServer);
  // A freed connection is forgotten; then Execute has none.
  Connection.reset();
  EXPECT_EQ(Dialog->Connection(), nullptr);
  try {
    Dialog->Execute();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Connection is not defined");
  }
  // A dialog that is the connection's ConnectDialog keeps both links.
  Connection = Construct<TCustomDAConnection>(nullptr);
  // Setting the link from the connection's side also sets the dialog's Connection. Destroying
  // either object clears the pointer held by the other, so neither is left dangling.
  Connection->SetConnectDialog(Dialog.get());
  EXPECT_EQ(Dialog->Connection(), Connection.get());
  Dialog.reset();
  EXPECT_EQ(Connection->ConnectDialog(), nullptr);
}

TEST_F(ConnectDialogTest, OldStreamPropertiesAndARoundTrip) {
  // Makes the class known under the name that the streamed text carries.
  RegisterClass(TTestConnectDialog::StaticClass());
  TStringStream old(
      "object D: TTestConnectDialog\n"
      "  ServerLabel = 'Host'\n"
      "  UsernameLabel = 'Login'\n"
      "  PasswordLabel = 'Secret'\n"
      "  SavePassword = True\n"
      "end\n");
  ReadComponent(old, *Dialog);
  EXPECT_EQ(Dialog->ServerLabel(), "Host");
  EXPECT_EQ(Dialog->UsernameLabel(), "Login");
  EXPECT_EQ(Dialog->PasswordLabel(), "Secret");
  // The text says True, but the option stays off: the old property is accepted in a stream without
  // being applied.
  EXPECT_FALSE(Dialog->SavePassword());

  auto source = std::make_unique<TTestConnectDialog>(nullptr);
  source->SetName("D");
  source->SetLabelSet(lsGerman);
  // A caption of its own turns the German set into lsCustom. The set alone then no longer tells
  // the texts, so the copy can show "Anmeldung" only if the captions themselves were streamed.
  source->Password().SetCaption("PIN");
  source->UserName().SetVisible(false);
  source->Server().SetOrder(7);
  source->SetRetries(5);
  TStringStream written("");
  WriteComponent(written, source.get());
  auto copy = std::make_unique<TTestConnectDialog>(nullptr);
  // A second stream over the same text starts reading at its first character.
  TStringStream reading(written.DataString());
  ReadComponent(reading, *copy);
  EXPECT_EQ(copy->LabelSet(), lsCustom);
  EXPECT_EQ(copy->Caption(), "Anmeldung");
  EXPECT_EQ(copy->PasswordLabel(), "PIN");
  EXPECT_FALSE(copy->UserName().Visible());
  EXPECT_EQ(copy->Server().Order(), 7);
  EXPECT_EQ(copy->Retries(), 5);
}

}  // namespace
}  // namespace vex
