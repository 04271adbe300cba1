/*
 * Turns option lines such as "prefix.name=value" into typed property values on data access
 * objects, and keeps the registry of known providers. A provider fills one options list per kind
 * of object while it is being constructed; SetObjectProps picks a list by the target's class, and
 * ImportOptions then validates, converts and assigns a value for each option that applies.
 * ValidateOption checks names and values against the same lists, chosen by component class. The
 * registry exists between unit start-up and shutdown, begins with one descriptor per table row,
 * and builds a provider object on the first request after its class is registered. Descriptors
 * share the registry's lock.
 */
#include "VexProvider.h"

#include "CRAccess_RecordSet.h"
#include "DBAccess.h"
#include "Format.h"
#include "Startup.h"
#include "SysUtils.h"

namespace vex {

// ---------------------------------------------------------------------------
// Option lines

void SplitOptionLine(const std::string& line, std::string& prefix, std::string& name,
                     std::string& value) {
  // Clearing the outputs first means a line without '=' yields three empty strings and leaves
  // nothing over from an earlier call. The first '=' and the first '.' split the line and nothing
  // is trimmed: "DBF.Path=a=b" gives "DBF", "Path" and "a=b".
  prefix.clear();
  name.clear();
  value.clear();
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  size_t dot = line.find('.');
  // For "Host=a.b" the '=' is at 4 and the dot at 6, so the dot is dropped and the name is "Host"
  // with no prefix. Without this step the name's length would be computed from a start beyond the
  // '='.
  if (dot != std::string::npos && eq < dot) dot = std::string::npos;  // the dot is the value's
  size_t nameStart = 0;
  if (dot != std::string::npos) {
    prefix = line.substr(0, dot);
    nameStart = dot + 1;
  }
  name = line.substr(nameStart, eq - nameStart);
  value = line.substr(eq + 1);
}

// ---------------------------------------------------------------------------
// TOption and its kinds

TOption::TOption(std::string optionName, int internalIndex, std::vector<TClass> internalClasses,
                 Variant defaultValue, TAssignValueEvent onAssign)
    : FOptionName(std::move(optionName)),
      FInternalIndex(internalIndex),
      FInternalClasses(std::move(internalClasses)),
      FDefaultValue(std::move(defaultValue)),
      FOnAssignValue(std::move(onAssign)) {}

std::string TOption::GetAsString(const Variant& value) const { return PropToString(value); }

Variant TOption::GetAsNative(const std::string& value) const { return StringToProp(value); }

// A values callback replaces CheckValue altogether: the text must equal a listed entry apart from
// case, and an empty list rejects everything. The text is not trimmed on this path, while the
// CheckValue of the integer, boolean and enumerator options trims it.
void TOption::Validate(const std::string& value) const {
  bool valid;
  if (FOnGetValuesList) {
    TStringList list;
    GetValuesList(list);
    valid = false;
    for (int i = 0; i < list.Count() && !valid; ++i) valid = SameText(list[i], value);
  } else {
    valid = CheckValue(value);
  }
  if (!valid) throw Exception(Format(SInvalidOptionValue, value, FOptionName));
}

void TOption::GetValuesList(TStrings& list) const {
  if (FOnGetValuesList)
    FOnGetValuesList(list);
  else
    FillValuesList(list);
}

std::string TStringOption::GetAsString(const Variant& value) const { return PropToString(value); }

Variant TStringOption::GetAsNative(const std::string& value) const { return StringToProp(value); }

std::string TIntegerOption::GetAsString(const Variant& value) const {
  return IntToStr(value.ToInt64());
}

Variant TIntegerOption::GetAsNative(const std::string& value) const {
  int parsed = 0;
  // The parse is repeated because a values callback can let through text that is not a number, and
  // because this method can be called without Validate. Failure raises the same message as
  // Validate.
  if (!TryStrToInt(Trim(value), parsed))
    throw Exception(Format(SInvalidOptionValue, value, OptionName()));
  return Variant(static_cast<int32_t>(parsed));
}

bool TIntegerOption::CheckValue(const std::string& value) const {
  int parsed;
  return TryStrToInt(Trim(value), parsed);
}

void TBooleanOption::FillValuesList(TStrings& list) const {
  list.Add("False");
  list.Add("True");
}

std::string TBooleanOption::GetAsString(const Variant& value) const {
  return value.ToBoolean() ? "True" : "False";
}

Variant TBooleanOption::GetAsNative(const std::string& value) const {
  // Text other than "True" converts to False without an error, so "yes" would become False here.
  // FindLineValue calls Validate first, which rejects "yes" unless a values callback lists it.
  return Variant(SameText(Trim(value), "True"));
}

bool TBooleanOption::CheckValue(const std::string& value) const {
  const std::string text = Trim(value);
  return SameText(text, "True") || SameText(text, "False");
}

// typeInfo must not be null, as its names are read here, and it must outlive the option, which
// goes on reading it. Ordinals are positions in ValueNames: five names give the range 0 to 4, and
// no names give a maximum of -1, so the loops below do nothing. A type name beginning with '_'
// marks an enumeration whose value names carry a leading character that is hidden from users.
TEnumeratorOption::TEnumeratorOption(std::string optionName, int internalIndex,
                                     std::vector<TClass> internalClasses, Variant defaultValue,
                                     PEnumTypeInfo typeInfo)
    : TOption(std::move(optionName), internalIndex, std::move(internalClasses),
              std::move(defaultValue)),
      FTypeInfo(typeInfo),
      FMinValue(0),
      FMaxValue(static_cast<int>(typeInfo->ValueNames.size()) - 1),
      FInternalType(!typeInfo->Name.empty() && typeInfo->Name[0] == '_') {}

// Puts back the '_' that FillValuesList and GetAsString strip for an internal type, so "Auto" is
// looked up as "_Auto". The result is the position in ValueNames, or -1 when nothing matches,
// which CheckValue and GetAsNative both test for.
int TEnumeratorOption::OrdinalOf(const std::string& value) const {
  std::string name = Trim(value);
  if (FInternalType) name = "_" + name;
  for (int i = FMinValue; i <= FMaxValue; ++i)
    if (SameText(FTypeInfo->ValueNames[static_cast<size_t>(i)], name)) return i;
  return -1;
}

void TEnumeratorOption::FillValuesList(TStrings& list) const {
  for (int i = FMinValue; i <= FMaxValue; ++i) {
    const std::string& name = FTypeInfo->ValueNames[static_cast<size_t>(i)];
    list.Add(FInternalType ? name.substr(1) : name);
  }
}

std::string TEnumeratorOption::GetAsString(const Variant& value) const {
  const int ordinal = value.ToInt32();
  // An ordinal outside the table cannot index ValueNames, so it is returned as its decimal text:
  // with five names, 7 gives "7".
  if (ordinal < FMinValue || ordinal > FMaxValue) return IntToStr(ordinal);
  const std::string& name = FTypeInfo->ValueNames[static_cast<size_t>(ordinal)];
  return FInternalType ? name.substr(1) : name;
}

Variant TEnumeratorOption::GetAsNative(const std::string& value) const {
  // The ordinal is stored in one unsigned byte, so the highest one may be 255; 256 would wrap to 0
  // in the cast below.
  VEX_ASSERT_MSG(FMaxValue < 256, "Assertion failure");
  const int ordinal = OrdinalOf(value);
  if (ordinal < 0) throw Exception(Format(SInvalidOptionValue, value, OptionName()));
  return Variant(static_cast<uint8_t>(ordinal));
}

bool TEnumeratorOption::CheckValue(const std::string& value) const { return OrdinalOf(value) >= 0; }

// ---------------------------------------------------------------------------
// TOptionsList

TOptionsList::TOptionsList(std::string prefix) : FPrefix(std::move(prefix)) {
  // Find relies on a sorted list. Both settings are made while the list is still empty, so entries
  // are ordered and compared without regard to case from the first Add.
  SetCaseSensitive(false);
  SetSorted(true);
}

TOptionsList::~TOptionsList() {
  // Deprecated entries are aliases that point at options held in the main list. They are cleared
  // without deleting their objects, because the loop below frees each option once.
  FDeprecatedOptions.Clear();
  for (int i = 0; i < Count(); ++i) delete Options(i);
}

// Takes ownership of value, which must not be the object already held under that name, since the
// replaced one is deleted.
void TOptionsList::Add(TOption* value) {
  int index;
  if (Find(value->OptionName(), index)) {
    // A second option of the same name replaces the first.
    TOption* old = Options(index);
    // The new option takes over the slot and any deprecated aliases before the old one is freed.
    // Otherwise an alias would keep pointing at deleted memory.
    SetObjects(index, value);
    for (int i = 0; i < FDeprecatedOptions.Count(); ++i)
      if (FDeprecatedOptions.Objects(i) == old) FDeprecatedOptions.SetObjects(i, value);
    delete old;
    return;
  }
  AddObject(value->OptionName(), value);
}

// Adds an alias without taking ownership. The option has to be in the main list as well, because
// that is where the destructor finds the options to delete and where Remove finds the one whose
// aliases it drops.
void TOptionsList::AddDeprecated(const std::string& deprecatedName, TOption* value) {
  FDeprecatedOptions.AddObject(deprecatedName, value);
}

void TOptionsList::Remove(const std::string& name) {
  int index;
  if (!Find(name, index)) return;
  TOption* option = Options(index);
  // Runs backwards because Delete moves later entries down, and a forward loop would skip the one
  // after each deletion. Aliases go before the option they point at is freed.
  for (int i = FDeprecatedOptions.Count() - 1; i >= 0; --i)
    if (FDeprecatedOptions.Objects(i) == option) FDeprecatedOptions.Delete(i);
  Delete(index);
  delete option;
}

// A current name wins over a deprecated one, so an alias spelled like an existing option is never
// reached from here.
TOption* TOptionsList::OptionByName(const std::string& name) const {
  int index;
  if (Find(name, index)) return Options(index);
  return OptionByDeprecatedName(name);
}

TOption* TOptionsList::OptionByDeprecatedName(const std::string& name) const {
  for (int i = 0; i < FDeprecatedOptions.Count(); ++i)
    if (SameText(FDeprecatedOptions[i], name))
      return static_cast<TOption*>(FDeprecatedOptions.Objects(i));
  return nullptr;
}

// Codes are not checked for uniqueness; if two options share one, the first in name order is
// returned.
TOption* TOptionsList::OptionByCode(int code) const {
  for (int i = 0; i < Count(); ++i)
    if (Options(i)->InternalIndex() == code) return Options(i);
  return nullptr;
}

// The first matching line wins and later duplicates are ignored. A line without a prefix fits a
// list of any provider, while "DBF.Path=x" fits only a list whose prefix is "DBF". A bad value
// throws from Validate instead of falling back to the default. When nothing matches, value is left
// untouched and the caller supplies the default.
bool TOptionsList::FindLineValue(const TStrings& source, const TOption& option,
                                 const std::string& name, Variant& value) const {
  std::string prefix, lineName, lineValue;
  for (int i = 0; i < source.Count(); ++i) {
    SplitOptionLine(source[i], prefix, lineName, lineValue);
    if ((prefix.empty() || SameText(prefix, FPrefix)) && SameText(lineName, name)) {
      option.Validate(lineValue);
      value = option.GetAsNative(lineValue);
      return true;
    }
  }
  return false;
}

void TOptionsList::ImportOptions(const TStrings& source, TObject* destObject,
                                 const TSetPropFunc& setPropFunc) const {
  for (int i = 0; i < Count(); ++i) {
    const TOption& option = *Options(i);
    bool selected = false;
    // An option applies when the object passes IsExactly for one of its internal classes, so an
    // option with an empty class list is never assigned. This is how one list can serve several
    // kinds of object.
    for (TClass c : option.InternalClasses())
      if (destObject->IsExactly(c)) {
        selected = true;
        break;
      }
    if (!selected) continue;
    Variant value;
    // An option that no line mentions is still assigned, with its default. Importing therefore
    // overwrites whatever the object held for each selected option, and removing a line brings the
    // default back at the next import.
    if (!FindLineValue(source, option, option.OptionName(), value))
      value = option.GetDefaultValue();
    // An assign callback takes the place of the property setter, so InternalIndex is not used for
    // such an option.
    if (option.OnAssignValue())
      option.OnAssignValue()(destObject, value);
    else
      setPropFunc(option.InternalIndex(), value);
  }
}

void TOptionsList::ExportDefOptions(TStrings& dest) const {
  for (int i = 0; i < Count(); ++i) {
    const TOption& option = *Options(i);
    // Writes the form that SplitOptionLine takes apart, with the default rendered by the option's
    // own GetAsString: a boolean option Direct in a "DBF" list whose default is false gives
    // "DBF.Direct=False".
    dest.Add(FPrefix + "." + option.OptionName() + "=" +
             option.GetAsString(option.GetDefaultValue()));
  }
}

// An unknown name gives an empty Variant, which tells it apart from a known option without a line,
// where the default is returned. The lines are searched for the name as passed, while validation
// and conversion come from the option it resolves to.
Variant TOptionsList::GetValueByName(const TStrings& source, const std::string& name) const {
  const TOption* option = OptionByName(name);
  if (!option) return Variant();
  Variant value;
  if (!FindLineValue(source, *option, name, value)) value = option->GetDefaultValue();
  return value;
}

// ---------------------------------------------------------------------------
// TVexProvider

std::string TVexProviderMetaclass::GetProviderName() const {
  // A provider's metaclass has to supply its own name, because RegisterProvider and
  // UnRegisterProvider use it to find the descriptor.
  VEX_ASSERT_MSG(false, "Assertion failure");
  return std::string();
}

TConnectionStringBuilderClass TVexProviderMetaclass::GetConnectionStringClass() const {
  VEX_ASSERT_MSG(false, "Assertion failure");
  return nullptr;
}

TVexProvider::~TVexProvider() = default;

// The lists are built after the constructors have finished, since a virtual call made inside a
// base constructor does not reach a derived class's version.
void TVexProvider::AfterConstruction() {
  TComponent::AfterConstruction();
  CreateConnectionOptions();
  CreateSQLOptions();
  CreateDataSetOptions();
  CreateScriptOptions();
  CreateLoaderOptions();
  CreateDumpOptions();
  CreateAlerterOptions();
  CreateTransactionOptions();
}

// Creates the list only when the field is still empty, so calling a base Create step again keeps
// options already added. The provider's name becomes the prefix that FindLineValue compares.
void TVexProvider::EnsureOptionsList(std::unique_ptr<TOptionsList>& field) const {
  if (!field) field = std::make_unique<TOptionsList>(GetProviderName());
}

// These five steps leave an empty list by default. Importing from it assigns nothing, and looking
// a name up in it finds no option.
void TVexProvider::CreateScriptOptions() { EnsureOptionsList(FScriptOptions); }
void TVexProvider::CreateLoaderOptions() { EnsureOptionsList(FLoaderOptions); }
void TVexProvider::CreateDumpOptions() { EnsureOptionsList(FDumpOptions); }
void TVexProvider::CreateAlerterOptions() { EnsureOptionsList(FAlerterOptions); }
void TVexProvider::CreateTransactionOptions() { EnsureOptionsList(FTransactionOptions); }

// A provider that does not replace this gets an alerter whose Start, Stop and SendEvent throw
// SEventsNotSupported.
TCRAlerterClass TVexProvider::GetAlerterClass() const { return &TCRDummyAlerter::StaticClass(); }

namespace {

// Both parameter object methods test this function, so a type added here is accepted by both at
// once.
bool IsBlobParamType(TFieldType type) {
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Has to name the class that CreateParamObject builds, so the two must be changed together.
const TMetaclass* TVexProvider::GetParamObjectClass(TFieldType paramDataType) const {
  if (!IsBlobParamType(paramDataType)) throw Exception(SUnknownDataType);
  return &TCompressedBlob::StaticClass();
}

// The new object goes to the caller, and the provider keeps no reference to it.
TSharedObject* TVexProvider::CreateParamObject(TFieldType paramDataType, bool isUnicode) const {
  if (!IsBlobParamType(paramDataType)) throw Exception(SUnknownDataType);
  return new TCompressedBlob(isUnicode);
}

// The first class test that holds picks the option list and the object's
// own property setter; any other object (a provider transaction among them)
// is left untouched.
void TVexProvider::SetObjectProps(TObject* obj, const TStrings& options) const {
  const TDAClassSlots& slots = DAClassSlots();
  auto import = [&](const TOptionsList* list, const TSetPropFunc& setProp) {
    // A null list means this provider has no options for that kind of object, which is then left
    // as it is.
    if (list) list->ImportOptions(options, obj, setProp);
  };
  // Builds a setter for classes that are recognised through a slot's Matches rather than by
  // dynamic_cast. The inner lambda refers to the entry in slots, not to a local of viaSlot, so it
  // is still valid when ImportOptions calls it.
  auto viaSlot = [obj](const TDAClassSlot& slot) -> TSetPropFunc {
    return [obj, &slot](int prop, const Variant& value) { return slot.SetProp(obj, prop, value); };
  };
  if (auto* connection = dynamic_cast<TCRConnection*>(obj)) {
    import(GetConnectionOptions(), [connection](int prop, const Variant& value) {
      return connection->SetProp(prop, value);
  });
}
else if (auto* parameters = dynamic_cast<TCRConnectionParameters*>(obj)) {
    import(GetConnectionOptions(), [parameters](int prop, const Variant& value) {
      return parameters->SetProp(prop, value);
});
}  // namespace vex
else if (slots.CRServerEnumerator.Matches(obj)) {
  import(GetConnectionOptions(), viaSlot(slots.CRServerEnumerator));
}
else if (auto* service = dynamic_cast<TConnectDialogService*>(obj)) {
    import(GetConnectionOptions(),
           [service](int prop, const Variant& value) { return service->SetProp(prop, value);
});
}
else if (auto* command = dynamic_cast<TCRCommand*>(obj)) {
    import(GetSQLOptions(),
           [command](int prop, const Variant& value) { return command->SetProp(prop, value);
});
}
else if (auto* recordSet = dynamic_cast<TCRRecordSet*>(obj)) {
    import(GetDataSetOptions(), [recordSet](int prop, const Variant& value) {
      return recordSet->SetProp(prop, value);
});
// A record set gets two imports from the data set list: one for itself and one for the command it
// holds, if there is one. Each run selects options by the class of its own target, so an option
// meant for both must list both classes. The SQL list is not used on this path.
if (TCRCommand* own = recordSet->GetCommand(); own && GetDataSetOptions())
  GetDataSetOptions()->ImportOptions(options, own, [own](int prop, const Variant& value) {
    return own->SetProp(prop, value);
  });
}
else if (slots.DAScriptProcessor.Matches(obj)) {
  import(GetScriptOptions(), viaSlot(slots.DAScriptProcessor));
}
else if (auto* loader = dynamic_cast<TCRLoader*>(obj)) {
    import(GetLoaderOptions(),
           [loader](int prop, const Variant& value) { return loader->SetProp(prop, value);
});
}
else if (slots.DADumpProcessor.Matches(obj)) {
  import(GetDumpOptions(), viaSlot(slots.DADumpProcessor));
}
else if (auto* alerter = dynamic_cast<TCRAlerter*>(obj)) {
    import(GetAlerterOptions(),
           [alerter](int prop, const Variant& value) { return alerter->SetProp(prop, value);
});
}
else if (slots.DADataSetService.Matches(obj)) {
  import(GetDataSetOptions(), viaSlot(slots.DADataSetService));
}
}

// Mirrors SetObjectProps for the components a user works with, and here transactions do have a
// list. Null means that the component matches no slot or that its list was not created, so callers
// must test for it.
TOptionsList* TVexProvider::GetComponentOptionsList(const TComponent* component) const {
  const TDAClassSlots& slots = DAClassSlots();
  if (slots.CustomDAConnection.Matches(component)) return GetConnectionOptions();
  if (slots.CustomDASQL.Matches(component)) return GetSQLOptions();
  if (slots.CustomDADataSet.Matches(component)) return GetDataSetOptions();
  if (slots.DAScript.Matches(component)) return GetScriptOptions();
  if (slots.DALoader.Matches(component)) return GetLoaderOptions();
  if (slots.DADump.Matches(component)) return GetDumpOptions();
  if (slots.DAAlerter.Matches(component)) return GetAlerterOptions();
  if (slots.DATransaction.Matches(component)) return GetTransactionOptions();
  return nullptr;
}

// Returns the option's current spelling, so a deprecated name or different letter case comes back
// as OptionName(). The prefix serves only the error text. An owner without a list raises the same
// error as an unknown name.
std::string TVexProvider::ValidateOption(const TComponent* owner, const std::string& prefix,
                                         const std::string& name) const {
  const TOptionsList* list = GetComponentOptionsList(owner);
  const TOption* option = list ? list->OptionByName(name) : nullptr;
  if (!option) throw Exception(Format(SInvalidOptionName, name, prefix));
  return option->OptionName();
}

std::string TVexProvider::ValidateOption(const TComponent* owner, const std::string& prefix,
                                         const std::string& name, const std::string& value) const {
  // This call throws when the list or the option is missing, so neither pointer in the next
  // statement can be null.
  const std::string canonical = ValidateOption(owner, prefix, name);
  GetComponentOptionsList(owner)->OptionByName(name)->Validate(value);
  return canonical;
}

// ---------------------------------------------------------------------------
// TConnectDialogService, TCRDummyAlerter

bool TConnectDialogService::SetProp(int prop, const Variant& value) {
  (void)value;
  // The base service has no properties of its own, so each code ends here; a service that supports
  // some has to handle them in its override.
  VEX_UNKNOWN_PROP(prop);
}

bool TConnectDialogService::GetProp(int prop, Variant& value) {
  (void)value;
  VEX_UNKNOWN_PROP(prop);
}

void TCRDummyAlerter::SendEvent(const std::string& eventName, const std::string& message) {
  (void)eventName, (void)message;
  throw Exception(SEventsNotSupported);
}

void TCRDummyAlerter::Start() { throw Exception(SEventsNotSupported); }

void TCRDummyAlerter::Stop() { throw Exception(SEventsNotSupported); }

// ---------------------------------------------------------------------------
// Registry

namespace {

// Known providers: name, short name, package stem, managed-code name,
// sibling product. Only "DBF" and "ODBC" are linked into this system; the
// other rows serve the "not registered" message.
struct TProviderRow {
  const char* Name;
  const char* ShortName;
  const char* Package;
  const char* Assembly;
  const char* Sibling;
};

// Name is the key the registry searches, and it can differ from the short name, as in the "SQL
// Server" row. A provider class whose name has no row here needs AddProviderDesc before it can
// register.
constexpr TProviderRow KnownProviders[] = {
    {"Access", "Access", "vexaccess", "Vex.Access", ""},
    {"Advantage", "Advantage", "vexadvantage", "Vex.Advantage", ""},
    {"ASE", "ASE", "vexase", "Vex.ASE", ""},
    {"BigQuery", "BigQuery", "vexbigquery", "", ""},
    {"Cassandra", "Cassandra", "vexcassandra", "", ""},
    {"DB2", "DB2", "vexdb2", "Vex.DB2", ""},
    {"DBF", "DBF", "vexdbf", "Vex.DBF", ""},
    {"Firebird", "Firebird", "vexfirebird", "Vex.Firebird", ""},
    {"Informix", "Informix", "vexinformix", "", ""},
    {"InterBase", "InterBase", "vexinterbase", "Vex.InterBase", ""},
    {"MariaDB", "MariaDB", "vexmariadb", "Vex.MariaDB", ""},
    {"MongoDB", "MongoDB", "vexmongodb", "", ""},
    {"MySQL", "MySQL", "vexmysql", "Vex.MySQL", ""},
    {"NexusDB", "NexusDB", "vexnexusdb", "", ""},
    {"ODBC", "ODBC", "vexodbc", "Vex.ODBC", ""},
    {"Oracle", "Oracle", "vexoracle", "Vex.Oracle", ""},
    {"PostgreSQL", "PostgreSQL", "vexpostgresql", "Vex.PostgreSQL", ""},
    {"Redshift", "Redshift", "vexredshift", "Vex.Redshift", ""},
    {"SQL Server", "SQLServer", "vexsqlserver", "Vex.SqlServer", ""},
    {"SQLite", "SQLite", "vexsqlite", "Vex.SQLite", ""},
    {"Sybase", "Sybase", "vexsybase", "", ""},
    {"Teradata", "Teradata", "vexteradata", "", ""},
    {"Vertica", "Vertica", "vexvertica", "", ""},
    {"Snowflake", "Snowflake", "vexsnowflake", "", ""},
    {"ClickHouse", "ClickHouse", "vexclickhouse", "", ""},
    {"Exasol", "Exasol", "vexexasol", "", ""},
};
// Adding or dropping a row stops the build until this count is changed to match.
static_assert(std::size(KnownProviders) == 26);

// A local static is created on first use, so it does not depend on the order in which source files
// initialise their globals.
std::unique_ptr<TVexProviders>& RegistryInstance() {
  static std::unique_ptr<TVexProviders> instance;
  return instance;
}

void InitializeVexProvider() { RegistryInstance() = std::make_unique<TVexProviders>(); }
// Destroys the descriptors together with the provider objects they own, so pointers obtained from
// GetProvider must not be used afterwards.
void FinalizeVexProvider() { RegistryInstance().reset(); }

TUnitRegistrar registrar(400, "VexProvider", &InitializeVexProvider, &FinalizeVexProvider);

}  // namespace

// The object is made on first request, under the lock, so two threads cannot both create one. Null
// means that no class is registered. The descriptor keeps ownership and the caller gets a plain
// pointer.
TVexProvider* TVexProviderDesc::Provider() const {
  std::lock_guard lock(*FRegistryLock);
  if (!FProvider && FProviderClass) {
    std::unique_ptr<TComponent> made = FProviderClass->Create(nullptr);
    // The cast is unchecked, so a registered class must derive from TVexProvider.
    FProvider.reset(static_cast<TVexProvider*>(made.release()));
  }
  return FProvider.get();
}

TVexProviders::TVexProviders() {
  for (const TProviderRow& row : KnownProviders) {
    FList.push_back(std::make_unique<TVexProviderDesc>(row.Name, row.ShortName, row.Package,
                                                       row.Assembly, row.Sibling));
    // Provider() dereferences this pointer without a test, so it must be set before the descriptor
    // is used. Sharing the registry's lock keeps object creation from overlapping with
    // registration.
    FList.back()->FRegistryLock = &FLock;
  }
}

TVexProviders::~TVexProviders() = default;

// The caller must hold FLock. Letter case is ignored, so "oracle" finds "Oracle", but short names
// are not searched: "SQLServer" does not find "SQL Server".
TVexProviderDesc* TVexProviders::FindLocked(const std::string& name) const {
  for (const auto& desc : FList)
    if (CompareText(desc->FProviderName, name) == 0) return desc.get();
  return nullptr;
}

// Returns null for an unknown name, where GetProviderDesc throws. Descriptors are allocated one by
// one, so the pointer stays valid when FList grows.
TVexProviderDesc* TVexProviders::FindProviderDesc(const std::string& name) {
  std::lock_guard lock(FLock);
  return FindLocked(name);
}

TVexProviderDesc* TVexProviders::GetProviderDesc(const std::string& providerName) {
  std::lock_guard lock(FLock);
  TVexProviderDesc* desc = FindLocked(providerName);
  if (!desc) throw Exception(Format(SInvalidProviderName, providerName));
  return desc;
}

TVexProvider* TVexProviders::GetProvider(const std::string& providerName) {
  std::lock_guard lock(FLock);
  TVexProviderDesc* desc = FindLocked(providerName);
  // Null covers both an unknown name and a known one without a registered class;
  // RaiseProviderError tells the two apart. Provider() locks FLock again on the same thread, so
  // the lock has to be re-entrant.
  return desc ? desc->Provider() : nullptr;
}

void TVexProviders::RegisterProvider(TVexProviderClass providerClass) {
  std::lock_guard lock(FLock);
  TVexProviderDesc* desc = GetProviderDesc(providerClass->GetProviderName());
  // Dropping the old object makes the next request build one of the new class. Pointers handed out
  // earlier become invalid here.
  desc->FProvider.reset();
  desc->FProviderClass = providerClass;
}

void TVexProviders::UnRegisterProvider(TVexProviderClass providerClass) {
  std::lock_guard lock(FLock);
  TVexProviderDesc* desc = GetProviderDesc(providerClass->GetProviderName());
  // The descriptor itself stays in the list, so later errors can still say that the provider is
  // known but not registered.
  desc->FProvider.reset();
  desc->FProviderClass = nullptr;
}

// Lists only providers with a registered class, adding them in FList order: the table's rows
// first, then descriptors added later.
void TVexProviders::GetProviderNames(TStrings& names) {
  std::lock_guard lock(FLock);
  names.Clear();
  for (const auto& desc : FList)
    if (desc->FProviderClass) names.Add(desc->ProviderName());
}

void TVexProviders::AddProviderDesc(const std::string& providerName,
                                    const std::string& providerShortName,
                                    const std::string& packageName, const std::string& assemblyName,
                                    const std::string& siblingProduct) {
  std::lock_guard lock(FLock);
  // The first descriptor for a name is kept, and the other details passed with a repeated name are
  // ignored.
  if (FindLocked(providerName)) return;
  FList.push_back(std::make_unique<TVexProviderDesc>(providerName, providerShortName, packageName,
                                                     assemblyName, siblingProduct));
  FList.back()->FRegistryLock = &FLock;
}

TVexProviders& VexProviders() {
  std::unique_ptr<TVexProviders>& instance = RegistryInstance();
  VEX_ASSERT_MSG(instance != nullptr, "The provider registry is used before unit start-up");
  return *instance;
}

// Never returns normally. An empty name raises SProviderNotDefined, a name without a descriptor
// makes GetProviderDesc throw SInvalidProviderName, and a known one raises SProviderNotRegistered
// with the unit and component to add. It does not test whether a class is registered, so call it
// after GetProvider has returned null.
void RaiseProviderError(const std::string& providerName) {
  if (providerName.empty()) throw EDatabaseError(SProviderNotDefined);
  TVexProviderDesc* desc = VexProviders().GetProviderDesc(providerName);
  throw Exception(Format(SProviderNotRegistered, desc->ProviderName(), desc->ProviderUnitName(),
                         desc->ProviderComponentName()));
}

}  // namespace vex
