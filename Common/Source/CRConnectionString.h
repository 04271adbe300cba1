// CRConnectionString: connection strings, texts of "name=value" pairs
// separated by ";", read into and written from a connection component.
//
//   TConnectionStringParam    one known parameter: its name and alternative
//                             names, value type, default, priority and the
//                             code under which the component reads and
//                             writes its value.
//   TConnectionStringBuilder  the table of known parameters of one component
//                             kind and the reading and writing of texts,
//                             through the component's get and set methods by
//                             code. It may own an extension builder whose
//                             parameters it reads and writes after its own.
//   TCRConnectionStringBuilder the parameters every connection component has
//                             (login prompt and pooling).
//
// Builders are made with CreateConnectionStringBuilder (the parameter table
// is filled after construction, where the descendant's InitParams is
// reachable). Not thread-safe: a builder belongs to its component.
//
// Quoting: a value that contains ";", a quote character, a comment opener
// "/*" or a control character, or that begins or ends with a blank, is
// written between double quotes with every embedded double quote doubled; the
// reader removes the quotes and undoubles them without trimming the inside,
// so every value reads back exactly as written (ConnectionStringTest,
// QuotedValuesReadBackAsWritten).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CRTypes.h"
#include "Exceptions.h"
#include "Metaclass.h"
#include "Variants.h"

namespace vex {

VEX_DECLARE_EXCEPTION(EConnectionStringError, Exception);

// Spelled as the system spells it.
enum TConnectionStringParamPriotity : uint8_t { ppLowest, ppLow, ppNormal, ppHigh, ppHighest };

// Value types of a parameter.
constexpr uint16_t cptInteger = 3;   // varInteger
constexpr uint16_t cptBoolean = 11;  // varBoolean
constexpr uint16_t cptString = 256;  // varString
constexpr uint16_t cptEnumeration = 511;

// Codes of the parameters of every connection component (its own
// properties; the connection property codes are positive).
constexpr int cpLoginPrompt = -1;
constexpr int cpPooling = -2;
constexpr int cpConnectionLifetime = -3;
constexpr int cpMaxPoolSize = -4;
constexpr int cpMinPoolSize = -5;
constexpr int cpValidateConnection = -6;
constexpr int cpPersistSecurityInfo = -7;

// Type information of an enumeration: its value names by ordinal.
struct TEnumTypeInfo {
  std::string Name;
  std::vector<std::string> ValueNames;
};
using PEnumTypeInfo = const TEnumTypeInfo*;

inline constexpr const char* SConnectParamNameMissing = "Connection parameter name missing";
inline constexpr const char* SConnectParamAddedTwice =
    "Connection parameter cannot be added twice: %s";
inline constexpr const char* SConnectParamNameUnknown = "Connection parameter name is unknown: %s";
inline constexpr const char* SConnectParamInvalidValue =
    "Invalid connection parameter value:\r\n%s=%s";
inline constexpr const char* SCannotConvertOrdinal = "Could not convert into ordinal value";
inline constexpr const char* SCannotConvertBoolean = "Could not convert into boolean value";
inline constexpr const char* SCannotConvertEnum = "Could not convert into enumeration";

class TConnectionStringParam : public TObject {
  VEX_CLASS(TConnectionStringParam, TObject)

 public:
  TConnectionStringParam(TConnectionStringParamPriotity priority, std::string name,
                         std::vector<std::string> supportedNames, int code, uint16_t dataType,
                         Variant defaultValue, PEnumTypeInfo typeInfo, std::string enumPrefix);

  // Whether the upper-cased name is the parameter's name or one of its
  // alternative names.
  bool CheckName(std::string_view nameUpper) const;
  // Value to text (see the unit note of CRConnectionString.cpp); raises
  // Exception for a value of the wrong kind.
  std::string GetAsString(const Variant& value) const;
  // Text to value; raises the conversion's error for a bad integer or
  // boolean text.
  Variant GetAsVariant(const std::string& text) const;

  TConnectionStringParamPriotity Priority() const { return FPriority; }
  const std::string& Name() const { return FName; }
  const std::vector<std::string>& SupportedNames() const { return FSupportedNames; }
  int Code() const { return FCode; }
  uint16_t DataType() const { return FDataType; }
  const Variant& DefaultValue() const { return FDefaultValue; }
  // Null (always written), one value, or a variant array of values that are
  // not written.
  const Variant& SkipValues() const { return FSkipValues; }
  void SetSkipValues(Variant value) { FSkipValues = std::move(value); }
  PEnumTypeInfo TypeInfo() const { return FTypeInfo; }
  const std::string& EnumPrefix() const { return FEnumPrefix; }

 private:
  TConnectionStringParamPriotity FPriority;
  std::string FName;
  std::string FNameUpper;
  std::vector<std::string> FSupportedNames;
  std::vector<std::string> FSupportedNamesUpper;
  int32_t FCode;
  uint16_t FDataType;
  Variant FDefaultValue;
  Variant FSkipValues;
  PEnumTypeInfo FTypeInfo;
  std::string FEnumPrefix;
};

// The component's methods by which a builder reads and writes values.
using TGetConnectionStringParamMethod = std::function<Variant(int Code)>;
using TSetConnectionStringParamMethod = std::function<void(int Code, const Variant& Value)>;

class TConnectionStringBuilder;
using TConnectionStringBuilderClass =
    const TMetaclassOf<TConnectionStringBuilder, TGetConnectionStringParamMethod,
                       TSetConnectionStringParamMethod>*;

class TConnectionStringBuilder : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TConnectionStringBuilder, TGetConnectionStringParamMethod,
                                      TSetConnectionStringParamMethod>;
  VEX_CLASS(TConnectionStringBuilder, TObject)

 public:
  // Both methods must be given. The table stays empty until
  // AfterConstruction (CreateConnectionStringBuilder calls it).
  TConnectionStringBuilder(TGetConnectionStringParamMethod getPropMethod,
                           TSetConnectionStringParamMethod setPropMethod);
  ~TConnectionStringBuilder() override;
  TConnectionStringBuilder(const TConnectionStringBuilder&) = delete;
  TConnectionStringBuilder& operator=(const TConnectionStringBuilder&) = delete;

  // The rest of construction: InitParams (descendants may add to it).
  virtual void AfterConstruction();

  int ParamCount() const { return FParamList.Count(); }
  TConnectionStringParam* Params(int index) const {
    return static_cast<TConnectionStringParam*>(FParamList[index]);
  }

  // Own parameters, the extension's, own unknown ones, the extension's.
  std::string ConnectionString();
  // Reads a text that differs from the current one (defaults first). On any
  // error the previous text is read again and the error is raised again.
  void SetConnectionString(const std::string& value);

  // The pairs of the text in text order; with allowDuplicate false a name
  // given twice raises "Connection parameter cannot be added twice: %s".
  std::unique_ptr<TStrValueStringList> Parse(const std::string& value, bool allowDuplicate);

  // Declares a parameter (null skip values), or replaces the one of the
  // same code in its place.
  TConnectionStringParam* AddParam(TConnectionStringParamPriotity priority, const std::string& name,
                                   const std::vector<std::string>& supportedNames, int code,
                                   uint16_t dataType, const Variant& defaultValue,
                                   PEnumTypeInfo typeInfo = nullptr,
                                   const std::string& enumPrefix = std::string());
  // In this builder, else in the extension; nil when neither has it.
  TConnectionStringParam* FindParamByCode(int code) const;
  TConnectionStringParam* FindParamByName(std::string_view name) const;
  // This builder's parameters followed by the extension's.
  std::vector<TConnectionStringParam*> GetFullParamList() const;

  TConnectionStringBuilderClass ExtStringBuilderClass() const { return FExtStringBuilderClass; }
  // A new class frees the extension and makes one of the new class.
  void SetExtStringBuilderClass(TConnectionStringBuilderClass value);
  TConnectionStringBuilder* ExtStringBuilder() const { return FExtStringBuilder.get(); }

 protected:
  virtual void InitParams() = 0;
  virtual bool IsIgnoredParam(int code) const {
    (void)code;
    return false;
  }
  virtual Variant GetParamValue(TConnectionStringParam* param);
  virtual void SetParamValue(TConnectionStringParam* param, const Variant& value);
  virtual std::string ParamValueToStr(TConnectionStringParam* param, const Variant& value);
  virtual Variant StrToParamValue(TConnectionStringParam* param, const std::string& value);
  virtual void ParamParsed(const std::string& name, const std::string& value, bool quoted) {
    (void)name, (void)value, (void)quoted;
  }
  // Passes every non-null default to SetParamValue.
  virtual void SetDefaultValues();
  virtual void ReadConnectionString(const std::string& value);
  virtual void FreeExtStringBuilder() { FExtStringBuilder.reset(); }
  // A builder of FExtStringBuilderClass when set; none in the base.
  virtual void CreateExtStringBuilder();
  virtual void ReadParam(TConnectionStringParam* param, const std::string& value);
  virtual bool ReadUnknownParam(const std::string& name, const std::string& value) {
    (void)name, (void)value;
    return false;
  }
  virtual void ReadUnknownParams(TStrValueStringList& params);
  virtual void WriteParam(std::string& text, TConnectionStringParam* param);
  virtual void WriteUnknownParams(std::string& text) { (void)text; }

  // Reads (and removes) the pairs naming this builder's parameters.
  void ReadParams(TStrValueStringList& params);
  void WriteParams(std::string& text);
  // Appends name=text, quoting the text when it would not read back.
  static void AppendPair(std::string& text, const std::string& name, const std::string& value);

  TCRObjectList FParamList;
  TGetConnectionStringParamMethod FGetPropMethod;
  TSetConnectionStringParamMethod FSetPropMethod;
  TConnectionStringBuilderClass FExtStringBuilderClass = nullptr;
  std::unique_ptr<TConnectionStringBuilder> FExtStringBuilder;
};

// A builder of that class with its parameter table filled.
std::unique_ptr<TConnectionStringBuilder> CreateConnectionStringBuilder(
    TConnectionStringBuilderClass builderClass, TGetConnectionStringParamMethod getPropMethod,
    TSetConnectionStringParamMethod setPropMethod);

template <class T>
std::unique_ptr<T> CreateConnectionStringBuilder(TGetConnectionStringParamMethod getPropMethod,
                                                 TSetConnectionStringParamMethod setPropMethod) {
  auto builder = std::make_unique<T>(std::move(getPropMethod), std::move(setPropMethod));
  builder->AfterConstruction();
  return builder;
}

// The parameters of every connection component: "Login Prompt", "Pooling",
// "Connection LifeTime", "Max Pool Size", "Min Pool Size", "Validate
// Connection", and "Persist Security Info", which is accepted and ignored.
class TCRConnectionStringBuilder : public TConnectionStringBuilder {
  VEX_CLASS(TCRConnectionStringBuilder, TConnectionStringBuilder)

 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

 protected:
  void InitParams() override;
  bool IsIgnoredParam(int code) const override { return code == cpPersistSecurityInfo; }
};

}  // namespace vex
