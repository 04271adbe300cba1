/*
 * Registers a fake provider with the provider list and builds what it hands out: option tables,
 * the formatter's function and macro tables, and cursor parameter objects. Each option ties a name
 * to a property number and to the engine class that takes it. SQL and dataset options go through a
 * handler that logs the assignment and then sets the property on the engine object. That log and
 * the cursor switch are static, so one test's changes stay visible to the next until they are
 * reset.
 */
#include "FakeVexProvider.h"

#include "Startup.h"

namespace vex::test {

namespace {

// The position of a name is its ordinal, so the default 0 given to the Format option means ffPlain
// and 2 would mean ffLegacy.
const TEnumTypeInfo FakeFormatType{"TFakeFormat", {"ffPlain", "ffPacked", "ffLegacy"}};
const TEnumTypeInfo FakeModeType{"_TFakeMode", {"_fmFast", "_fmSafe"}};

const TStrValueStringList& FakeFunctions() {
  // Built on first use and never freed, so the pointers that formatters keep to it stay valid
  // until the process ends.
  static const TStrValueStringList* table = [] {
    auto* t = new TStrValueStringList;
    t->Add("CONCAT", "%s || %s");
    // The indexes swap the arguments, because INSTR takes the searched text first: arguments 'b'
    // and 'abc' give INSTR('abc', 'b').
    t->Add("LOCATE", "INSTR(%1:s, %0:s)");
    t->Add("NOW", "CURRENT_TIMESTAMP");
    t->Add("__DATE_LITERAL", "date(%s)");
    t->Add("__TIME_LITERAL", "time(%s)");
    t->Add("__DATE_TIME_LITERAL", "datetime(%s)");
    return t;
  }();
  return *table;
}

const TStrValueStringList& FakeMacros() {
  static const TStrValueStringList* table = [] {
    auto* t = new TStrValueStringList;
    t->Add("FAKESQL", "");
    t->Add("EMPTYSTR", "''");
    return t;
  }();
  return *table;
}

// Records the assignment, then sets the property on the engine object.
TAssignValueEvent Recorded(const std::string& optionName, int prop) {
  // The name and number are captured by value, since the handler outlives the call that made it.
  return [optionName, prop](TObject* object, const Variant& value) {
    // Logging comes first, so an entry appears even when SetProp throws or the object is of none
    // of the three classes below. Setting CommandTimeout to 30 on a TFakeCommand logs
    // "TFakeCommand.CommandTimeout=30".
    TFakeVexProvider::OptionLog.push_back(object->ClassName() + "." + optionName + "=" +
                                          VarToStr(value));
    if (auto* recordSet = dynamic_cast<TCRRecordSet*>(object))
      recordSet->SetProp(prop, value);
    else if (auto* command = dynamic_cast<TCRCommand*>(object))
      command->SetProp(prop, value);
    else if (auto* service = dynamic_cast<TDataSetService*>(object))
      service->SetProp(prop, value);
  };
}

void RegisterFakeVexProvider() {
  // The descriptor uses the same name that the provider's metaclass reports, and FakeVexProvider()
  // looks the instance up by it.
  VexProviders().AddProviderDesc(FakeProviderName, "FakeSQL", "fakesql", "", "");
  VexProviders().RegisterProvider(&TFakeVexProvider::StaticClass());
}

void UnRegisterFakeVexProvider() {
  VexProviders().UnRegisterProvider(&TFakeVexProvider::StaticClass());
}

TUnitRegistrar registrar(445, "FakeVexProvider", &RegisterFakeVexProvider,
                         &UnRegisterFakeVexProvider);

}  // namespace

bool TFakeVexConnection::SetProp(int prop, const Variant& value) {
  if (prop == prDatabase) {
    // This branch returns without reaching the base's SetProp, so it logs the property number
    // itself.
    PropLog.push_back(prop);
    SetDatabase(PropToString(value));
    return true;
  }
  if (prop == prPort) {
    PropLog.push_back(prop);
    Port = value.ToInt32();
    return true;
  }
  return TFakeConnection::SetProp(prop, value);
}

bool TFakeVexConnection::GetProp(int prop, Variant& value) {
  // Answers with what SetProp stored; unlike a write, reading the database or port leaves PropLog
  // alone.
  if (prop == prDatabase) {
    value = StringToProp(Database());
    return true;
  }
  if (prop == prPort) {
    value = Variant(Port);
    return true;
  }
  return TFakeConnection::GetProp(prop, value);
}

TFakeSqlFormatter::TFakeSqlFormatter() {
  // All formatters point at the same two constant tables and own neither.
  FFunctions = &FakeFunctions();
  FPredefinedMacros = &FakeMacros();
}

void TFakeVexProvider::CreateConnectionOptions() {
  // A repeated call keeps the existing list, so options already handed out from it are not
  // replaced.
  if (FConnectionOptions) return;
  FConnectionOptions = std::make_unique<TOptionsList>(GetProviderName());
  const std::vector<TClass> connection{&TFakeVexConnection::StaticClass()};
  // Kept in a local because the deprecated name below must refer to this same option object, not
  // to a second one with its own default.
  auto* timeout = new TIntegerOption("ConnectionTimeout", prConnectionTimeout, connection, 15);
  FConnectionOptions->Add(timeout);
  FConnectionOptions->AddDeprecated("LoginTimeout", timeout);
  FConnectionOptions->Add(new TBooleanOption("Direct", prFakeDirect, connection, false));
  FConnectionOptions->Add(
      new TStringOption("EncryptionKey", prFakeEncryptionKey, connection, StringToProp("")));
  FConnectionOptions->Add(new TEnumeratorOption("Format", prFakeFormat, connection,
                                                Variant(uint8_t{0}), &FakeFormatType));
  FConnectionOptions->Add(
      new TEnumeratorOption("Mode", prFakeMode, connection, Variant(uint8_t{0}), &FakeModeType));
}

void TFakeVexProvider::CreateSQLOptions() {
  if (FSQLOptions) return;
  FSQLOptions = std::make_unique<TOptionsList>(GetProviderName());
  FSQLOptions->Add(new TIntegerOption("CommandTimeout", prCommandTimeout,
                                      {&TFakeCommand::StaticClass()}, 0,
                                      Recorded("CommandTimeout", prCommandTimeout)));
}

void TFakeVexProvider::CreateDataSetOptions() {
  if (FDataSetOptions) return;
  FDataSetOptions = std::make_unique<TOptionsList>(GetProviderName());
  FDataSetOptions->Add(new TBooleanOption("FetchAll", prFetchAll, {&TFakeRecordSet::StaticClass()},
                                          true, Recorded("FetchAll", prFetchAll)));
  FDataSetOptions->Add(new TStringOption("KeySequence", prKeySequence,
                                         {&TFakeDataSetService::StaticClass()}, StringToProp(""),
                                         Recorded("KeySequence", prKeySequence)));
  // Listed with the dataset options, yet its target is the command, so the log shows it under
  // TFakeCommand and not under the record set.
  FDataSetOptions->Add(new TBooleanOption("ScanParams", prScanParams,
                                          {&TFakeCommand::StaticClass()}, true,
                                          Recorded("ScanParams", prScanParams)));
}

const TMetaclass* TFakeVexProvider::GetParamObjectClass(TFieldType paramDataType) const {
  // Must test the same condition as CreateParamObject, so that the class announced for a parameter
  // is the class of the object created for it.
  if (paramDataType == ftCursor && NativeCursors) return &TFakeCursor::StaticClass();
  return TVexProvider::GetParamObjectClass(paramDataType);
}

TSharedObject* TFakeVexProvider::CreateParamObject(TFieldType paramDataType, bool isUnicode) const {
  if (paramDataType == ftCursor && NativeCursors) return new TFakeCursor;
  return TVexProvider::CreateParamObject(paramDataType, isUnicode);
}

TFakeVexProvider& FakeVexProvider() {
  // The lookup result is dereferenced unchecked, so the provider must be registered before the
  // first call. The cast relies on TFakeVexProvider being the class registered under this name.
  return static_cast<TFakeVexProvider&>(*VexProviders().GetProvider(FakeProviderName));
}

}  // namespace vex::test
