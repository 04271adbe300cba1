// TCustomConnectDialog and TConnectDialogOption: the connect dialog's
// settings, labels, login values and server history in the registry store.
#include <algorithm>

#include "DBAccess.h"
#include "Filer.h"
#include "Format.h"
#include "MemData.h"
#include "Registry.h"
#include "SysUtils.h"

namespace vex {

namespace {

// The string table of the dialog labels: rows by string-table base / 100,
// columns by offset (0 caption, 1 user name, 2 password, 3 server, 4 connect
// button, 5 cancel button, 6 database, 7 port, 8 protocol, 9 provider,
// 10 data source, 11 schema, 12 connect mode, 13 mode).
constexpr int kLabelCount = 14;
// A label id is row * 100 + column, so id 203 is row 2, column 3, "Serveur". The row order has to
// match the bases returned by LabelSetBase. SetLabelSet reads columns 0 to 5.
constexpr const char* kLabels[8][kLabelCount] = {
    // 0: Russian
    {"Соединение", "Имя", "Пароль", "Сервер", "Соединить", "Отмена", "База данных", "Порт",
     "Протокол", "Провайдер", "Источник данных", "Схема", "Режим соединения", "Режим"},
    // 100: English
    {"Connect", "User Name", "Password", "Server", "Connect", "Cancel", "Database", "Port",
     "Protocol", "Provider", "Data source", "Schema", "Connect Mode", "Mode"},
    // 200: French
    {"Ouverture de session", "Nom utilisateur", "Mot de passe", "Serveur", "Ok", "Annuler",
     "Base de donnees", "Port", "Protocole", "Fournisseur", "Donnees de Soruce", "Schéma",
     "Mode de connexion", "Mode"},
    // 300: German
    {"Anmeldung", "Benutzername", "Kennwort", "Host-Zeichenfolge", "Ok", "Abbrechen", "Datenbank",
     "Tor", "Protokoll", "Versorger", "Datenquelle", "Schema", "Verbindungsmodus", "Modus"},
    // 400: Italian
    {"Connessione", "Nome Utente", "Parola d'ordine", "Stringa Conn.Host", "Ok", "Elimina",
     "Base di dati", "Orificio", "Protocollo", "Fornitore", "Fonte di dati", "Schema",
     "Modalità di connessione", "Modalità"},
    // 500: Polish
    {"Rejestracja", "Użytkownik", "Hasło", "Opis hosta", "Ok", "Anuluj", "Baza Danych", "Port",
     "Protokół", "Dostawca", "Źródło Danych", "Schemat", "Tryb połączenia", "Tryb"},
    // 600: Portuguese
    {"Iniciar Sessão", "Nome do Usuário", "Senha", "Servidor", "Ok", "Cancelar", "Base de dados",
     "Porta", "Protocolo", "Fornecedor", "Origem dos dados", "Esquema", "Modo de conexão", "Modo"},
    // 700: Spanish
    {"Conectar", "Usuario", "Clave", "Cadena Conexiyn", "Ok", "Cancelar", "Base de datos", "Puerto",
     "Protocolo", "Abastecedor", "Fuente de datos", "Esquema", "Modo de conexión", "Modo"},
};

// Counted in characters, not bytes, so accented letters do not shorten a label. The labels in the
// table are all below this limit.
constexpr size_t kMaxLabelCharacters = 49;

// The first count characters of UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
  // i is a byte position while seen counts characters. The two drift apart at the first letter
  // that takes more than one byte.
  size_t i = 0;
  for (size_t seen = 0; i < text.size() && seen < count; ++seen) {
    // Steps over the lead byte, then over its continuation bytes (bit pattern 10xxxxxx), so the
    // cut never splits a letter. For "Schéma" and a count of 4 the result is "Sché", which is 5
    // bytes long.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// Host titles of development environments: two recognised as the start of
// the title, two anywhere in it.
constexpr const char* kDesignHostPrefixes[] = {"Qt Creator", "KDevelop"};
constexpr const char* kDesignHostParts[] = {"Qt Designer", "Code::Blocks"};

// The maker's name in key paths, and its former name.
constexpr const char* kMakerName = "Quarlen";
// OpenKeyWithFormerName puts this name in place of the current one when the current key cannot be
// opened.
constexpr const char* kFormerMakerName = "Halvik";

// The order differs from the rows of kLabels: lsRussian stands at position 7 here but has row 0
// there. Use LabelSetBase to get from a set to its row.
const std::vector<std::string> kLabelSetNames = {"lsCustom",     "lsEnglish", "lsFrench",
                                                 "lsGerman",     "lsItalian", "lsPolish",
                                                 "lsPortuguese", "lsRussian", "lsSpanish"};

}  // namespace

// Returns the id of the set's column 0; callers add the column. Each base has to be 100 times the
// row in kLabels.
int LabelSetBase(TLabelSet LabelSet) {
  switch (LabelSet) {
    case lsRussian:
      return 0;
    case lsFrench:
      return 200;
    case lsGerman:
      return 300;
    case lsItalian:
      return 400;
    case lsPolish:
      return 500;
    case lsPortuguese:
      return 600;
    case lsSpanish:
      return 700;
    case lsCustom:
    case lsEnglish:
      break;
  }
  // lsCustom has no texts of its own and shares the English base. SetLabelSet returns before
  // asking for it.
  return 100;
}

std::string ConnectDialogLabel(int Id) {
  const int row = Id / 100, offset = Id % 100;
  // The test for a negative id is needed because division truncates toward zero: -5 would give row
  // 0 and offset -5, which passes both upper limits. An id such as 114, past the last column, also
  // yields an empty string.
  if (Id < 0 || row >= 8 || offset >= kLabelCount) return std::string();
  return FirstCharacters(kLabels[row][offset], kMaxLabelCharacters);
}

// The comparison is case-sensitive. "Qt Creator - demo" matches as a prefix, while "demo - Qt
// Creator" does not; "demo - Qt Designer" does, because that name may stand anywhere.
bool IsDesignTimeHost(const std::string& Title) {
  for (const char* prefix : kDesignHostPrefixes)
    if (Title.rfind(prefix, 0) == 0) return true;
  for (const char* part : kDesignHostParts)
    if (Title.find(part) != std::string::npos) return true;
  return false;
}

// ---------------------------------------------------------------------------
// TConnectDialogOption

void TConnectDialogOption::SetCaption(const std::string& Value) {
  // An unchanged caption returns before the owner is told, so assigning the same text again does
  // not turn the label set into lsCustom.
  if (Value == FCaption) return;
  FCaption = Value;
  if (FOwner) FOwner->OptionChanged();
}

// Copies through the setters, so a changed caption also reaches the target's owner and can switch
// its label set to lsCustom. The target keeps its own Order. Targets of another type are left to
// the base class.
void TConnectDialogOption::AssignTo(TPersistent* Dest) const {
  auto* d = dynamic_cast<TConnectDialogOption*>(Dest);
  if (!d) return TPersistent::AssignTo(Dest);
  d->SetCaption(FCaption);
  d->SetVisible(FVisible);
}

void TConnectDialogOption::GetPropertyList(TPropertyList& list) const {
  TPersistent::GetPropertyList(list);
  using T = TConnectDialogOption;
  list.AddString<T>("Caption", &T::Caption, &T::SetCaption, std::nullopt);
  list.AddBoolean<T>("Visible", &T::Visible, &T::SetVisible, std::nullopt);
  list.AddInteger<T>("Order", &T::Order, &T::SetOrder, std::nullopt);
}

// ---------------------------------------------------------------------------
// TCustomConnectDialog

TCustomConnectDialog::TCustomConnectDialog(TComponent* Owner) : TComponent(Owner) {
  // The three options must exist before the SetLabelSet call below, because it writes their
  // captions through these pointers.
  FServerOption = std::make_unique<TConnectDialogOption>(this, okServer, 0);
  FUserNameOption = std::make_unique<TConnectDialogOption>(this, okUserName, 1);
  FPasswordOption = std::make_unique<TConnectDialogOption>(this, okPassword, 2);
  // The captions start as the English set.
  TCustomConnectDialog::SetLabelSet(lsEnglish);
}

// Releases in reverse order of creation. The enumerator goes first; it exists only if
// GetServerList or a caller of SetServerEnumerator supplied one.
TCustomConnectDialog::~TCustomConnectDialog() {
  Destroying();
  FServerEnumerator.reset();
  FPasswordOption.reset();
  FUserNameOption.reset();
  FServerOption.reset();
}

void TCustomConnectDialog::SetConnection(TCustomDAConnection* Value) {
  if (Value == FConnection) return;
  // The connection keeps its own link while the dialog is its ConnectDialog.
  if (FConnection && FConnection->ConnectDialog() != this)
    FConnection->RemoveFreeNotification(this);
  FConnection = Value;
  // The dialog does not own the connection. This registration brings the opRemove notification
  // that clears FConnection, without which the pointer would dangle once the connection is freed.
  if (Value) Value->FreeNotification(this);
}

void TCustomConnectDialog::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FConnection) FConnection = nullptr;
}

// A caption set by hand makes the label set lsCustom, even if the text is unchanged. While
// loading, the set stays as streamed, so a stream can hold lsFrench together with its own caption.
// SetLabelSet writes the field directly and so does not pass through here.
void TCustomConnectDialog::SetCaption(const std::string& Value) {
  FCaption = Value;
  if (!IsLoading()) FLabelSet = lsCustom;
}

void TCustomConnectDialog::SetConnectButton(const std::string& Value) {
  FConnectButton = Value;
  if (!IsLoading()) FLabelSet = lsCustom;
}

void TCustomConnectDialog::SetCancelButton(const std::string& Value) {
  FCancelButton = Value;
  if (!IsLoading()) FLabelSet = lsCustom;
}

// Called by the options when a caption changes. InSetLabelSet tells a change made by SetLabelSet
// itself from one made by a user of the option; without it, choosing a set would end as lsCustom.
void TCustomConnectDialog::OptionChanged() {
  if (!IsLoading() && !InSetLabelSet) FLabelSet = lsCustom;
}

void TCustomConnectDialog::SetLabelSet(TLabelSet Value) {
  FLabelSet = Value;
  // lsCustom only marks the set; the captions shown so far stay.
  if (Value == lsCustom) return;
  const int base = LabelSetBase(Value);
  // Has to be raised before the option captions are written, since their setter calls
  // OptionChanged.
  InSetLabelSet = true;
  try {
    // The added numbers are column offsets in kLabels. For German the base is 300, so the server
    // caption comes from id 303, "Host-Zeichenfolge". Captions set earlier are overwritten.
    FCaption = ConnectDialogLabel(base + 0);
    FConnectButton = ConnectDialogLabel(base + 4);
    FCancelButton = ConnectDialogLabel(base + 5);
    FServerOption->SetCaption(ConnectDialogLabel(base + 3));
    FUserNameOption->SetCaption(ConnectDialogLabel(base + 1));
    FPasswordOption->SetCaption(ConnectDialogLabel(base + 2));
  } catch (...) {
    // The flag must also fall on an error, or later caption changes would no longer switch the set
    // to lsCustom.
    InSetLabelSet = false;
    throw;
  }
  InSetLabelSet = false;
}

TCRServerEnumeratorClass TCustomConnectDialog::GetServerEnumeratorClass() {
  // The base class has no enumerator of its own to offer: a derived dialog has to override this
  // before GetServerList is used with the server history off.
  VEX_ASSERT_MSG(false, SMustBeOverrided);
  return &TCRServerEnumerator::StaticClass();
}

void TCustomConnectDialog::SetServerEnumerator(std::unique_ptr<TCRServerEnumerator> Value) {
  // Takes ownership and frees the enumerator held before, so pointers to the old one become
  // invalid.
  FServerEnumerator = std::move(Value);
}

// Replaces the contents of Options with pointers the dialog still owns; they are valid as long as
// the dialog lives. The sort is stable, so equal Order values keep the sequence server, user name,
// password: orders 1, 0, 1 give user name, server, password.
void TCustomConnectDialog::GetOptions(std::vector<TConnectDialogOption*>& Options, bool Ordered) {
  Options = {FServerOption.get(), FUserNameOption.get(), FPasswordOption.get()};
  if (Ordered)
    std::stable_sort(Options.begin(), Options.end(),
                     [](const TConnectDialogOption* a, const TConnectDialogOption* b) {
                       return a->Order() < b->Order();
                     });
}

// ---- Registry ----

std::string TCustomConnectDialog::LoginKeyPath() {
  // The host title is part of the path, so login values are kept apart per host program.
  // GetKeyPath has to end with its own backslash, as none is added here.
  return GetKeyPath() + "Connect\\" + GetHostTitle();
}

// For reading only: neither attempt creates a key. Saving opens the current path directly, so
// values found under the former name are written to the current key by the next save.
bool TCustomConnectDialog::OpenKeyWithFormerName(TRegistry& Registry, const std::string& Key) {
  if (Registry.OpenKey(Key, false)) return true;
  // The search ignores case, and the position found in the upper-case copy is used in the original
  // text. Only the first occurrence is replaced.
  const size_t at = UpperCase(Key).find(UpperCase(kMakerName));
  if (at == std::string::npos) return false;
  std::string former = Key;
  former.replace(at, std::char_traits<char>::length(kMakerName), kFormerMakerName);
  return Registry.OpenKey(former, false);
}

void TCustomConnectDialog::LoadServerListFromRegistry(TStrings& List) {
  TRegistry registry;
  // When neither key opens, List keeps what it held; it is cleared only once there is a key to
  // read.
  if (!OpenKeyWithFormerName(registry, GetServerListKeyPath())) return;
  List.BeginUpdate();
  try {
    List.Clear();
    // The entries are numbered from 1 without gaps, and the first missing number ends the list.
    // With 1, 2 and 4 stored, only the first two are read.
    for (int i = 1;; ++i) {
      const std::string name = Format("%s %d", GetServerStoreName(), i);
      if (!registry.ValueExists(name)) break;
      List.Add(registry.ReadString(name));
    }
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

// Puts the current server first and the stored ones behind it in their old order, leaving out
// entries equal to it apart from case. With alpha, beta, gamma stored and the server BETA, the
// result is BETA, alpha, gamma.
void TCustomConnectDialog::SaveServerListToRegistry() {
  if (!FConnection) return;
  const std::string server = FConnection->Server();
  if (server.empty()) return;
  TStringList stored;
  // The old list must be read completely before writing starts, because entry 1 is overwritten
  // first. It may come from the key with the former name, while the writes go to the current key.
  LoadServerListFromRegistry(stored);
  TRegistry registry;
  if (!registry.OpenKey(GetServerListKeyPath(), true)) return;
  const std::string storeName = GetServerStoreName();
  int number = 1;
  registry.WriteString(Format("%s %d", storeName, number++), server);
  for (int i = 0; i < stored.Count(); ++i)
    if (AnsiUpperCase(stored[i]) != AnsiUpperCase(server))
      registry.WriteString(Format("%s %d", storeName, number++), stored[i]);
  // Entries beyond the new list (a stored duplicate of the server) would
  // come back on the next read.
  while (registry.DeleteValue(Format("%s %d", storeName, number))) ++number;
}

// FConnection must be set; Execute checks that. A value replaces the connection's own only if its
// option is visible and the value is stored.
void TCustomConnectDialog::LoadInfoFromRegistry(TRegistry& Registry) {
  if (FServerOption->Visible() && Registry.ValueExists(GetServerStoreName()))
    FConnection->SetServerName(Registry.ReadString(GetServerStoreName()));
  if (FUserNameOption->Visible() && Registry.ValueExists("Username"))
    FConnection->SetUsername(Registry.ReadString("Username"));
  if (FPasswordOption->Visible() && FSavePassword && Registry.ValueExists("Password"))
    FConnection->SetPassword(TCustomDAConnection::DecodePassword(Registry.ReadString("Password")));
}

// A hidden option has its stored value deleted, so an old one cannot return when the option is
// shown again.
void TCustomConnectDialog::SaveInfoToRegistry(TRegistry& Registry) {
  if (FUserNameOption->Visible())
    Registry.WriteString("Username", FConnection->Username());
  else
    Registry.DeleteValue("Username");
  if (FServerOption->Visible())
    Registry.WriteString(GetServerStoreName(), FConnection->Server());
  else
    Registry.DeleteValue(GetServerStoreName());
  // Switching FSavePassword off therefore also removes a password stored earlier, at the next
  // successful login.
  if (FPasswordOption->Visible() && FSavePassword)
    Registry.WriteString("Password", TCustomDAConnection::EncodePassword(FConnection->Password()));
  else
    Registry.DeleteValue("Password");
}

// ---- Execute ----

bool TCustomConnectDialog::Execute() {
  if (!FConnection) throw EDatabaseError(SConnectionNotDefined);
  // A local copy, so that restore writes to the connection the old values came from even if
  // FConnection is changed while the form is open.
  TCustomDAConnection* connection = FConnection;
  // Taken before the registry is read, because LoadInfoFromRegistry already overwrites these
  // properties. A cancelled dialog has to undo that as well.
  const std::string oldUsername = connection->Username();
  const std::string oldPassword = connection->Password();
  const std::string oldServer = connection->Server();
  auto restore = [&] {
    connection->SetUsername(oldUsername);
    connection->SetPassword(oldPassword);
    connection->SetServerName(oldServer);
  };
  bool result = false;
  try {
    const bool designHost = IsDesignTimeHost(GetHostTitle());
    if (FStoreLogInfo) {
      // In a design host the connection's own settings win: stored values are loaded only while
      // its user name is empty. Elsewhere they are loaded each time.
      if (!designHost || connection->Username().empty()) {
        TRegistry registry;
        if (OpenKeyWithFormerName(registry, LoginKeyPath())) LoadInfoFromRegistry(registry);
      }
      // Outside a design host the password starts blank unless it is being saved, even if the
      // connection already had one.
      if (!designHost && !FSavePassword) connection->SetPassword(std::string());
    }
    TConnectDialogFormProc form = designHost && DesignConnectDialogFormProc
                                      ? DesignConnectDialogFormProc
                                      : ConnectDialogFormProc;
    // Without a form procedure the call counts as cancelled: the old values return and nothing is
    // saved.
    result = form ? form(this) : false;
    if (result && FStoreLogInfo) {
      SaveServerListToRegistry();
      TRegistry registry;
      if (registry.OpenKey(LoginKeyPath(), true)) SaveInfoToRegistry(registry);
    }
  } catch (...) {
    // Once the form has returned true, an error while saving to the registry leaves the entered
    // login values in place. The error itself still reaches the caller.
    if (!result) restore();
    throw;
  }
  if (!result) restore();
  return result;
}

// With the history on, the registry alone supplies the names. With it off, the enumerator is asked
// first and the history serves only if it finds nothing.
void TCustomConnectDialog::GetServerList(TStrings& List) {
  if (!FUseServerHistory) {
    TCRServerEnumeratorClass enumeratorClass = GetServerEnumeratorClass();
    // The enumerator is kept between calls and made anew only when the required class is no longer
    // exactly its class.
    if (!FServerEnumerator || !FServerEnumerator->IsExactly(enumeratorClass))
      SetServerEnumerator(enumeratorClass->Create());
    FServerEnumerator->GetServerList(List);
    if (List.Count() > 0) return;
  }
  LoadServerListFromRegistry(List);
}

// ---- Streaming ----

void TCustomConnectDialog::GetPropertyList(TPropertyList& list) const {
  TComponent::GetPropertyList(list);
  using T = TCustomConnectDialog;
  list.AddInteger<T>("Retries", &T::Retries, &T::SetRetries, 3);
  list.AddBoolean<T>("StoreLogInfo", &T::StoreLogInfo, &T::SetStoreLogInfo, true);
  list.AddBoolean<T>("UseServerHistory", &T::UseServerHistory, &T::SetUseServerHistory, true);
  list.AddString<T>("DialogClass", &T::DialogClass, &T::SetDialogClass);
  // The label set comes before the captions, which may differ from its texts.
  list.AddEnum<T>("LabelSet", &T::LabelSet, &T::SetLabelSetValue, kLabelSetNames, lsEnglish);
  list.AddString<T>("Caption", &T::Caption, &T::SetCaption, std::nullopt);
  list.AddString<T>("ConnectButton", &T::ConnectButton, &T::SetConnectButton, std::nullopt);
  list.AddString<T>("CancelButton", &T::CancelButton, &T::SetCancelButton, std::nullopt);
  list.AddObject<T>("Server", &T::ServerPtr);
  list.AddObject<T>("UserName", &T::UserNamePtr);
  list.AddObject<T>("Password", &T::PasswordPtr);
}

void TCustomConnectDialog::DefineProperties(TFiler& Filer) {
  // The old properties below have a reader, no writer and false as their data flag: they are
  // accepted from old streams but not written to new ones.
  TComponent::DefineProperties(Filer);
  // Older streams: the option captions had properties of their own, and a
  // SavePassword value that is no longer kept.
  Filer.DefineProperty(
      "ServerLabel", [this](TReader& reader) { FServerOption->SetCaption(reader.ReadString()); },
      nullptr, false);
  Filer.DefineProperty(
      "UsernameLabel",
      [this](TReader& reader) { FUserNameOption->SetCaption(reader.ReadString()); }, nullptr,
      false);
  Filer.DefineProperty(
      "PasswordLabel",
      [this](TReader& reader) { FPasswordOption->SetCaption(reader.ReadString()); }, nullptr,
      false);
  // The value is read and dropped. It still has to be consumed, or the reader would not stand at
  // the next property.
  Filer.DefineProperty(
      "SavePassword", [](TReader& reader) { reader.ReadBoolean(); }, nullptr, false);
}

}  // namespace vex
