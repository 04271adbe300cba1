// VexProvider: what lets a component name its provider by a string.
//
//   TOption and its kinds  one provider-specific setting: its name, the
//                          numbered property that carries it, the exact
//                          engine classes that take it, its default and how
//                          its text is checked and converted.
//   TOptionsList           the options of one component kind of a provider,
//                          sorted by name without regard to case; owns them.
//   TVexProvider           the provider object, one per linked provider: the
//                          provider's engine classes, capabilities and option
//                          lists. Built in two steps (AfterConstruction makes
//                          the eight option lists); read-only afterwards, so
//                          it is shared by the components of every thread.
//   TVexProviders          the process-wide registry: one descriptor per known
//                          provider name, the registered provider instance in
//                          it. Every operation holds the registry's lock.
//   TVexSqlFormatter       rewrites provider-neutral SQL (brace macros,
//                          functions, literals, conditional sections) into a
//                          provider's SQL.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CRAccess.h"
#include "CRAccess_Loader.h"
#include "CRConnectionPool.h"
#include "CRConnectionString.h"
#include "CRParser.h"
#include "CRTypes.h"
#include "Components.h"
#include "DBAccess.h"
#include "FieldTypes.h"
#include "StringLists.h"
#include "Variants.h"

namespace vex {

class TVexProvider;
class TVexSqlFormatter;

// The system's texts.
inline constexpr const char* SProviderNotDefined = "Provider is not defined";
inline constexpr const char* SInvalidProviderName = "%s is not a valid provider name";
inline constexpr const char* SProviderNotRegistered =
    "%s provider is not registered. You should add the %s unit to the uses clause of any unit "
    "in your project or place the %s component on the form.";
inline constexpr const char* SInvalidOptionName =
    "%s is not a valid option name for %s VexProvider";
inline constexpr const char* SInvalidOptionValue = "Invalid value: %s for option %s";
inline constexpr const char* SEventsNotSupported =
    "Event notification is not supported by DBMS or provider";

// ---------------------------------------------------------------------------
// Option lines

// Splits "Prefix.Name=Value". A dot after the first "=" belongs to the value
// (the prefix is then empty); a line without "=" gives three empty parts.
// Nothing is trimmed.
void SplitOptionLine(const std::string& line, std::string& prefix, std::string& name,
                     std::string& value);

// ---------------------------------------------------------------------------
// Options

// Sets one numbered property of an engine object.
using TSetPropFunc = std::function<bool(int Prop, const Variant& Value)>;
using TGetValuesListEvent = std::function<void(TStrings& List)>;
using TAssignValueEvent = std::function<void(TObject* InternalObject, const Variant& Value)>;

class TOption : public TObject {
  VEX_CLASS(TOption, TObject)

 public:
  TOption(std::string optionName, int internalIndex, std::vector<TClass> internalClasses,
          Variant defaultValue, TAssignValueEvent onAssign = nullptr);

  // The kind's own permitted values (base: none).
  virtual void FillValuesList(TStrings& list) const { (void)list; }
  virtual std::string GetAsString(const Variant& value) const;
  virtual Variant GetAsNative(const std::string& value) const;
  // Whether the text is acceptable (base: always).
  virtual bool CheckValue(const std::string& value) const {
    (void)value;
    return true;
  }
  // Raises "Invalid value: <value> for option <name>" unless acceptable: one
  // of the values list (ignoring case) when OnGetValuesList is set, else
  // CheckValue.
  virtual void Validate(const std::string& value) const;
  // OnGetValuesList when set, else FillValuesList.
  virtual void GetValuesList(TStrings& list) const;

  const std::string& OptionName() const { return FOptionName; }
  int InternalIndex() const { return FInternalIndex; }
  const std::vector<TClass>& InternalClasses() const { return FInternalClasses; }
  Variant GetDefaultValue() const { return FDefaultValue; }
  const TGetValuesListEvent& OnGetValuesList() const { return FOnGetValuesList; }
  void SetOnGetValuesList(TGetValuesListEvent value) { FOnGetValuesList = std::move(value); }
  const TAssignValueEvent& OnAssignValue() const { return FOnAssignValue; }

 private:
  std::string FOptionName;
  int FInternalIndex;
  std::vector<TClass> FInternalClasses;
  Variant FDefaultValue;
  TGetValuesListEvent FOnGetValuesList;
  TAssignValueEvent FOnAssignValue;
};

// Text as it is (no trimming).
class TStringOption : public TOption {
  VEX_CLASS(TStringOption, TOption)

 public:
  using TOption::TOption;
  std::string GetAsString(const Variant& value) const override;
  Variant GetAsNative(const std::string& value) const override;
};

// A signed 32-bit number; blanks around it are allowed. Every 32-bit value
// is accepted, -2147483647 included (parsing reports success separately;
// IntegerOptionTest.AcceptsEveryInt32WithBlanksAndRejectsOtherText).
class TIntegerOption : public TOption {
  VEX_CLASS(TIntegerOption, TOption)

 public:
  using TOption::TOption;
  std::string GetAsString(const Variant& value) const override;
  Variant GetAsNative(const std::string& value) const override;
  bool CheckValue(const std::string& value) const override;
};

// "True" or "False" in any letter case.
class TBooleanOption : public TOption {
  VEX_CLASS(TBooleanOption, TOption)

 public:
  using TOption::TOption;
  void FillValuesList(TStrings& list) const override;
  std::string GetAsString(const Variant& value) const override;
  Variant GetAsNative(const std::string& value) const override;
  bool CheckValue(const std::string& value) const override;
};

// A value name of an enumeration, in any letter case; its native form is the
// ordinal as an unsigned byte. An enumeration whose type name begins with "_"
// is internal: its value names carry a leading "_" that option texts omit.
class TEnumeratorOption : public TOption {
  VEX_CLASS(TEnumeratorOption, TOption)

 public:
  TEnumeratorOption(std::string optionName, int internalIndex, std::vector<TClass> internalClasses,
                    Variant defaultValue, PEnumTypeInfo typeInfo);

  void FillValuesList(TStrings& list) const override;
  std::string GetAsString(const Variant& value) const override;
  Variant GetAsNative(const std::string& value) const override;
  bool CheckValue(const std::string& value) const override;

  PEnumTypeInfo TypeInfo() const { return FTypeInfo; }
  int MinValue() const { return FMinValue; }
  int MaxValue() const { return FMaxValue; }

 private:
  // Ordinal of an option text, or -1.
  int OrdinalOf(const std::string& value) const;

  PEnumTypeInfo FTypeInfo;
  int FMinValue;
  int FMaxValue;
  bool FInternalType;
};

// The options of one component kind, sorted by name (ignoring case), each
// line's object its option. Owns the options.
class TOptionsList : public TStringList {
  VEX_CLASS(TOptionsList, TStringList)

 public:
  explicit TOptionsList(std::string prefix);
  ~TOptionsList() override;

  void Add(TOption* value);  // takes ownership
  // Maps an old name to an option already in the list.
  void AddDeprecated(const std::string& deprecatedName, TOption* value);
  void Remove(const std::string& name);
  // By name (ignoring case), else by deprecated name; nil when neither.
  TOption* OptionByName(const std::string& name) const;
  TOption* OptionByDeprecatedName(const std::string& name) const;
  // The first option in list order whose property code is code.
  TOption* OptionByCode(int code) const;
  TOption* Options(int index) const { return static_cast<TOption*>(Objects(index)); }

  // Sets every option whose class list holds destObject's exact class: from
  // the first line of source with an empty or matching prefix and its name,
  // else to its default.
  void ImportOptions(const TStrings& source, TObject* destObject,
                     const TSetPropFunc& setPropFunc) const;
  // One line per option in list order: prefix.name=default.
  void ExportDefOptions(TStrings& dest) const;
  // The value the lines give for one option (its default when none does);
  // unassigned for a name that is no option.
  Variant GetValueByName(const TStrings& source, const std::string& name) const;

  const std::string& Prefix() const { return FPrefix; }

 private:
  // The value of the first line naming the option, validated and converted.
  bool FindLineValue(const TStrings& source, const TOption& option, const std::string& name,
                     Variant& value) const;

  std::string FPrefix;
  TStringList FDeprecatedOptions;  // old name -> option (not owned here)
};

// ---------------------------------------------------------------------------
// Provider object

class TVexSqlFormatterMetaclass;
using TVexSqlFormatterClass = const TVexSqlFormatterMetaclass*;
using TCRAlerterClass = const TMetaclassOf<TCRAlerter>*;

// The class-level answers of a provider class (asked before any instance exists).
class TVexProviderMetaclass : public TComponent::TMetaclassType {
 public:
  using TComponent::TMetaclassType::TMetaclassType;
  // The provider's registry name; the base fails an assertion and answers "".
  virtual std::string GetProviderName() const;
  // The class of the provider's connection-string builder; the base fails an
  // assertion and answers nil.
  virtual TConnectionStringBuilderClass GetConnectionStringClass() const;
};
using TVexProviderClass = const TVexProviderMetaclass*;

class TVexProvider : public TComponent {
 public:
  using TMetaclassType = TVexProviderMetaclass;
  VEX_CLASS(TVexProvider, TComponent)
  VEX_CONSTRUCT_ONLY

 public:
  explicit TVexProvider(TComponent* AOwner) : TComponent(AOwner) {}
  ~TVexProvider() override;

  // Second construction step: the eight option lists, in order.
  void AfterConstruction() override;

  std::string GetProviderName() const {
    return ClassTypeAs<TVexProviderMetaclass>()->GetProviderName();
  }
  TConnectionStringBuilderClass GetConnectionStringClass() const {
    return ClassTypeAs<TVexProviderMetaclass>()->GetConnectionStringClass();
  }

  // Capabilities.
  virtual bool IsServerSupported() const { return true; }
  virtual bool IsDatabaseSupported() const { return false; }
  virtual bool IsPortSupported() const { return false; }
  virtual bool IsDataSetNeedTransaction() const { return false; }
  virtual bool IsParamsSupported() const { return true; }
  virtual bool IsInOutParamSupported() const { return true; }
  virtual bool IsPoolingSupported() const { return true; }
  virtual bool IsStoredProcSupported() const { return true; }
  virtual bool IsUpdateSQLSupported() const { return true; }
  virtual bool IsMacrosSupported() const { return true; }
  virtual bool NeedRecreateProcCall() const { return false; }
  virtual bool NeedComplexUpdateFieldDefList() const { return false; }
  virtual bool NeedNativeParseSQL() const { return false; }
  // True for a wide memo parameter.
  virtual bool NeedBlobUnicode(TFieldType paramDataType) const {
    return paramDataType == ftWideMemo;
  }

  // Class factories. Classes of layers above the provider contract that
  // have no descriptor type of their own yet are plain class references.
  virtual TCRConnectionParametersClass GetConnectionParametersClass() const = 0;
  virtual TCRConnectionPoolManagerClass GetConnectionPoolingManagerClass() const = 0;
  virtual TCRConnectionClass GetConnectionClass() const = 0;
  virtual TClass GetServerEnumeratorClass() const = 0;
  virtual TSQLParserClass GetParserClass() const = 0;
  virtual TClass GetDataSetServiceClass() const = 0;
  virtual TClass GetScriptProcessorClass() const = 0;
  // TCRDummyAlerter.
  virtual TCRAlerterClass GetAlerterClass() const;
  virtual TClass GetDumpProcessorClass() const = 0;
  virtual TFieldTypeMapClass GetFieldTypeMapClass() const = 0;
  virtual TClass GetConnectDialogServiceClass() const = 0;
  virtual TVexSqlFormatterClass GetSqlFormatterClass() const = 0;
  virtual TClass GetConverterManagerClass() const = 0;

  // TCompressedBlob for the blob and memo types; "Unknown data type" otherwise.
  virtual const TMetaclass* GetParamObjectClass(TFieldType paramDataType) const;
  // The native object of a parameter (a blob, or a provider's cursor),
  // holding one reference (the caller's): here a new TCompressedBlob.
  virtual TSharedObject* CreateParamObject(TFieldType paramDataType, bool isUnicode) const;
  // The name as the provider writes it; the same answer for the same name
  // (parameter lists remember it).
  virtual std::string CheckParamName(const std::string& paramName) const { return paramName; }
  // Applies option lines to one engine object (see VexProvider.cpp).
  virtual void SetObjectProps(TObject* obj, const TStrings& options) const;
  virtual TOptionsList* GetTransactionOptions() const { return FTransactionOptions.get(); }
  virtual std::string DefaultTableSchema() const { return std::string(); }

  TOptionsList* GetConnectionOptions() const { return FConnectionOptions.get(); }
  TOptionsList* GetSQLOptions() const { return FSQLOptions.get(); }
  TOptionsList* GetDataSetOptions() const { return FDataSetOptions.get(); }
  TOptionsList* GetScriptOptions() const { return FScriptOptions.get(); }
  TOptionsList* GetLoaderOptions() const { return FLoaderOptions.get(); }
  TOptionsList* GetDumpOptions() const { return FDumpOptions.get(); }
  TOptionsList* GetAlerterOptions() const { return FAlerterOptions.get(); }

  // The option list of a component's kind, or nil.
  TOptionsList* GetComponentOptionsList(const TComponent* component) const;
  // The canonical name of an option of owner's kind (current name for a
  // deprecated one), after checking value; raises "%s is not a valid option
  // name for %s VexProvider" (name, prefix) for an unknown name.
  std::string ValidateOption(const TComponent* owner, const std::string& prefix,
                             const std::string& name, const std::string& value) const;
  std::string ValidateOption(const TComponent* owner, const std::string& prefix,
                             const std::string& name) const;

 protected:
  // Connection, SQL-component and dataset options: each provider fills its own.
  virtual void CreateConnectionOptions() = 0;
  virtual void CreateSQLOptions() = 0;
  virtual void CreateDataSetOptions() = 0;
  // Empty lists prefixed with the provider name; providers may fill them.
  virtual void CreateScriptOptions();
  virtual void CreateLoaderOptions();
  virtual void CreateDumpOptions();
  virtual void CreateAlerterOptions();
  virtual void CreateTransactionOptions();

  // An empty list when field is nil.
  void EnsureOptionsList(std::unique_ptr<TOptionsList>& field) const;

  std::unique_ptr<TOptionsList> FConnectionOptions;
  std::unique_ptr<TOptionsList> FSQLOptions;
  std::unique_ptr<TOptionsList> FDataSetOptions;
  std::unique_ptr<TOptionsList> FScriptOptions;
  std::unique_ptr<TOptionsList> FLoaderOptions;
  std::unique_ptr<TOptionsList> FDumpOptions;
  std::unique_ptr<TOptionsList> FAlerterOptions;
  std::unique_ptr<TOptionsList> FTransactionOptions;
};

// What the library's connect dialog may ask of a provider.
class TConnectDialogService : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TConnectDialogService>;
  VEX_CLASS(TConnectDialogService, TObject)

 public:
  TConnectDialogService() = default;
  // Both fail an assertion whose message is the code, and answer False.
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value);
  virtual int GetConnectMode() const { return 1; }
  virtual bool UseDatabaseHistory() const { return false; }
  virtual std::string GetDefaultDatabase() const { return std::string(); }
  virtual bool UsernameEnabled() const { return true; }
  virtual bool PasswordEnabled() const { return true; }
  virtual bool ServerEnabled() const { return true; }
  virtual bool DatabaseEnabled() const { return true; }
  virtual bool PortEnabled() const { return true; }
};

// The alerter of providers without event notification: every operation
// raises "Event notification is not supported by DBMS or provider".
class TCRDummyAlerter : public TCRAlerter {
  VEX_CLASS(TCRDummyAlerter, TCRAlerter)

 public:
  void SendEvent(const std::string& eventName, const std::string& message) override;
  void Start() override;
  void Stop() override;
};

// ---------------------------------------------------------------------------
// Registry

class TVexProviderDesc : public TObject {
  VEX_CLASS(TVexProviderDesc, TObject)

 public:
  TVexProviderDesc(std::string providerName, std::string providerShortName, std::string packageName,
                   std::string assemblyName, std::string siblingProduct)
      : FProviderName(std::move(providerName)),
        FProviderShortName(std::move(providerShortName)),
        FPackageName(std::move(packageName)),
        FAssemblyName(std::move(assemblyName)),
        FSiblingProduct(std::move(siblingProduct)) {}

  const std::string& ProviderName() const { return FProviderName; }
  const std::string& ProviderShortName() const { return FProviderShortName; }
  std::string ProviderUnitName() const { return FProviderShortName + "VexProvider"; }
  std::string ProviderComponentName() const { return "T" + ProviderUnitName(); }
  const std::string& PackageName() const { return FPackageName; }
  const std::string& AssemblyName() const { return FAssemblyName; }
  const std::string& SiblingProduct() const { return FSiblingProduct; }
  // The registered instance (owned by the registry), or nil; made at its
  // first use, under the registry's lock (a process that never uses a
  // provider never builds its option lists).
  TVexProvider* Provider() const;

 private:
  friend class TVexProviders;
  std::recursive_mutex* FRegistryLock = nullptr;  // the registry's
  TVexProviderClass FProviderClass = nullptr;     // registered, or nil
  std::string FProviderName;
  std::string FProviderShortName;
  std::string FPackageName;
  std::string FAssemblyName;
  std::string FSiblingProduct;
  mutable std::unique_ptr<TVexProvider> FProvider;
};

class TVexProviders {
 public:
  // Filled with the table of known provider descriptions.
  TVexProviders();
  ~TVexProviders();
  TVexProviders(const TVexProviders&) = delete;
  TVexProviders& operator=(const TVexProviders&) = delete;

  // The class goes into its descriptor, whose first use makes an instance
  // of it (no owner); a second registration replaces the first. Raises for
  // a name without a descriptor.
  void RegisterProvider(TVexProviderClass providerClass);
  // Frees the registered instance.
  void UnRegisterProvider(TVexProviderClass providerClass);
  // Raises "%s is not a valid provider name" for a name without a descriptor.
  TVexProviderDesc* GetProviderDesc(const std::string& providerName);
  // The registered provider, or nil (never raises).
  TVexProvider* GetProvider(const std::string& providerName);
  // Names of the registered providers, in table order (the list is cleared first).
  void GetProviderNames(TStrings& names);
  TVexProviderDesc* FindProviderDesc(const std::string& name);
  // Does nothing when the name has a descriptor.
  void AddProviderDesc(const std::string& providerName, const std::string& providerShortName,
                       const std::string& packageName, const std::string& assemblyName,
                       const std::string& siblingProduct);

 private:
  TVexProviderDesc* FindLocked(const std::string& name) const;

  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TVexProviderDesc>> FList;
};

// The process-wide registry (exists between unit start-up and shutdown).
TVexProviders& VexProviders();

// Raises the error for a name that yields no provider: "Provider is not
// defined" (EDatabaseError) for an empty name, "%s is not a valid provider
// name" for a name without a descriptor, the not-registered message for a
// known provider that is not linked.
[[noreturn]] void RaiseProviderError(const std::string& providerName);

// ---------------------------------------------------------------------------
// SQL formatter

inline constexpr const char* SEmptyMacroOrFunctionName = "Empty macro or function name";
inline constexpr const char* SUnexpectedChar = "Unexpected character";
inline constexpr const char* SUnexpectedElse = "Unexpected {else}";
inline constexpr const char* SUnexpectedEndif = "Unexpected {endif}";
inline constexpr const char* SNotCompletedIf = "{if} statement not completed";
inline constexpr const char* SEmptyFunctionName = "Empty function name";
inline constexpr const char* SInvalidBracketCount = "Invalid bracket count in function call";
inline constexpr const char* SWrongArgCnt = "Wrong argument count for function: %s";
inline constexpr const char* SUnknownFunction = "Unknown function: %s";
inline constexpr const char* SInvalidDate =
    "Invalid year-month-day string. The format is {date 'yyyy-mm-dd'}";
inline constexpr const char* SInvalidTime =
    "Invalid hour-minute-second string. The format is {time 'hh:mm:ss'}";
inline constexpr const char* SInvalidTimestamp =
    "Invalid timestamp string. The format is {timestamp 'yyyy-mm-dd hh:mm:ss'}";
// Our own: a macro whose value expands to itself.
inline constexpr const char* SMacroTooDeep =
    "Macro %s expands more than %d levels deep: its value refers to itself";
inline constexpr int MaxMacroExpansionDepth = 64;

class TVexSqlFormatterMetaclass : public TMetaclassOf<TVexSqlFormatter> {
 public:
  using TMetaclassOf::TMetaclassOf;
};

// Rewrites SQL for one provider. The function table and the predefined
// macros belong to the provider unit (not owned); the user macros to the
// connection (not owned). Used by one connection at a time.
class TVexSqlFormatter : public TObject {
 public:
  using TMetaclassType = TVexSqlFormatterMetaclass;
  VEX_CLASS(TVexSqlFormatter, TObject)

 public:
  TVexSqlFormatter();
  ~TVexSqlFormatter() override = default;

  // The whole rewrite; SQL is unchanged when it raises.
  virtual void Expand(std::string& sql);
  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }

  void SetUserMacros(const TStrings* names, const TStrings* values);
  void SetParserClass(TSQLParserClass value) { FParserClass = value; }
  TSQLParserClass ParserClass() const { return FParserClass; }
  // True for an empty body, a user macro name or a predefined macro name.
  bool CheckIfCondition(const std::string& body) const;

 protected:
  // "{" followed by something that is not a name; False makes it an error.
  virtual bool ProcessUnnamedBrace(TParser& lexer, const std::string& token) {
    (void)lexer, (void)token;
    return false;
  }
  // Raises "Unknown function: %s".
  virtual void ExpandUnknownFunction(const std::string& name, const std::vector<std::string>& args,
                                     std::string& result);
  // Whether date and time literals lose their quotes before formatting.
  virtual bool StripLiteralQuotes() const { return false; }

  const TStrValueStringList* FFunctions = nullptr;
  const TStrValueStringList* FPredefinedMacros = nullptr;

 private:
  std::unique_ptr<TParser> NewLexer(const std::string& text, bool omitBlank) const;
  std::string Process(TParser& lexer, const char* endToken, int depth);
  std::string ExpandMacro(const std::string& name, const std::string& args, int depth);
  std::string ExpandFunction(const std::string& body);
  std::string ExpandLiteral(const std::string& body, const char* entry, const char* message,
                            bool mayStrip, int line);

  const TStrings* FUserMacroNames = nullptr;
  const TStrings* FUserMacroValues = nullptr;
  TSQLParserClass FParserClass;
};

}  // namespace vex
