// Connection strings: parsing with the base lexer, reading by priority,
// writing with defaults and skip values left out. See CRConnectionString.h.
#include "CRConnectionString.h"

#include "CRParser.h"
#include "CodePages.h"
#include "Format.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Lexer codes that Parse compares with what GetNextToken returns. They must stay in step with the
// codes the base lexer gives for ";" and "=", or pairs would no longer be split.
constexpr int kSemicolonCode = 17;
constexpr int kEqualsCode = 19;

std::string VariantText(const Variant& value) { return Utf16ToUtf8(value.ToUnicodeString()); }

Variant TextVariant(const std::string& text) { return Variant(Utf8ToUtf16(text)); }

// The kinds GetAsString accepts for integer and enumeration parameters before it calls ToInt64.
// Floating point and date values get false, so they raise an error there instead of being rounded.
bool IsOrdinalKind(TVarType type) {
  switch (type) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

// Whether a value must be quoted to read back as written: the reader ends a
// value at ";", trims it, takes quoted texts and block comments whole (an
// unclosed one runs to the end of the text) and refuses control characters.
bool NeedsQuotes(const std::string& value) {
  // An empty value needs no quotes, because Parse gives an empty text for "Name=" as well.
  if (value.empty()) return false;
  // Parse trims the value before it looks for quotes, so a blank or control character at either
  // end survives only inside quotes.
  if (static_cast<unsigned char>(value.front()) <= ' ' ||
      static_cast<unsigned char>(value.back()) <= ' ')
    return true;
  if (value.find("/*") != std::string::npos) return true;
  for (char c : value) {
    if (c == ';' || c == '"' || c == '\'') return true;
    if (static_cast<unsigned char>(c) < ' ') return true;
  }
  return false;
}

// Wraps the value in double quotes and doubles each one inside, the form Undoubled takes apart:
// a;"b becomes "a;""b" with its outer quotes.
std::string Quoted(const std::string& value) {
  std::string result = "\"";
  for (char c : value) {
    if (c == '"') result += '"';
    result += c;
  }
  result += '"';
  return result;
}

// Expects the text without its outer quotes. After copying a quote it skips a directly following
// one, so a pair gives one quote and four in a row give two.
std::string Undoubled(const std::string& value) {
  std::string result;
  result.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    result += value[i];
    if (value[i] == '"' && i + 1 < value.size() && value[i + 1] == '"') ++i;
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// TConnectionStringParam

TConnectionStringParam::TConnectionStringParam(TConnectionStringParamPriotity priority,
                                               std::string name,
                                               std::vector<std::string> supportedNames, int code,
                                               uint16_t dataType, Variant defaultValue,
                                               PEnumTypeInfo typeInfo, std::string enumPrefix)
    : FPriority(priority),
      FName(std::move(name)),
      FNameUpper(UpperCase(FName)),
      FSupportedNames(std::move(supportedNames)),
      FCode(code),
      FDataType(dataType),
      FDefaultValue(std::move(defaultValue)),
      FSkipValues(Variant::Null()),
      FTypeInfo(typeInfo),
      FEnumPrefix(std::move(enumPrefix)) {
  // Reads the member, not the constructor argument, which has been moved from by now. The
  // uppercase copies let CheckName compare without regard to case.
  for (const std::string& n : FSupportedNames) FSupportedNamesUpper.push_back(UpperCase(n));
}

// Matches the main name or one of the supported names. The argument is uppercased again, so a
// caller that passes mixed case gets the same answer.
bool TConnectionStringParam::CheckName(std::string_view nameUpper) const {
  const std::string upper = UpperCase(nameUpper);
  if (upper == FNameUpper) return true;
  for (const std::string& n : FSupportedNamesUpper)
    if (upper == n) return true;
  return false;
}

std::string TConnectionStringParam::GetAsString(const Variant& value) const {
  // Null and empty values have no text form. WriteParam returns early for such a value and tests
  // the default for Null before it converts it.
  VEX_ASSERT_MSG(!value.IsClear(), "a connection string value is empty or null");
  // A string passes through whatever the data type is, so text held for an integer or enumeration
  // parameter is not checked here.
  if (value.IsStr()) return VariantText(value);
  switch (FDataType) {
    case cptInteger:
      if (!IsOrdinalKind(value.VType())) throw Exception(SCannotConvertOrdinal);
      // Unsigned 64-bit values take their own path, since those above the Int64 maximum do not fit
      // the signed conversion below.
      if (value.VType() == varUInt64) return UIntToStr(value.ToUInt64());
      return IntToStr(value.ToInt64());
    case cptBoolean:
      if (value.VType() != varBoolean) throw Exception(SCannotConvertBoolean);
      return value.ToBoolean() ? "True" : "False";
    case cptEnumeration: {
      if (!IsOrdinalKind(value.VType()) || FTypeInfo == nullptr)
        throw Exception(SCannotConvertEnum);
      const int64_t ordinal = value.ToInt64();
      // The ordinal indexes ValueNames directly, so it must lie between 0 and the number of names
      // less one.
      if (ordinal < 0 || ordinal >= static_cast<int64_t>(FTypeInfo->ValueNames.size()))
        throw Exception(SCannotConvertEnum);
      std::string name = FTypeInfo->ValueNames[static_cast<size_t>(ordinal)];
      // Drops the prefix from the written name: with prefix "ab", the value name "abOne" is
      // written as "One". This comparison is case-sensitive, while GetAsVariant ignores case when
      // reading.
      if (!FEnumPrefix.empty() && name.compare(0, FEnumPrefix.size(), FEnumPrefix) == 0)
        name.erase(0, FEnumPrefix.size());
      return name;
    }
    default:
      return VariantText(value);
  }
}

// The reverse of GetAsString. Text that is no valid integer or boolean raises a conversion error,
// which ReadParam turns into a connection string error.
Variant TConnectionStringParam::GetAsVariant(const std::string& text) const {
  switch (FDataType) {
    case cptInteger:
      return Variant(StrToInt(text));
    case cptBoolean:
      return Variant(StrToBool(text));
    case cptEnumeration: {
      if (FTypeInfo != nullptr) {
        const std::vector<std::string>& names = FTypeInfo->ValueNames;
        // Tries the text as given against every name first, then with the prefix added, so both
        // "abOne" and "One" find the value "abOne". The result is the index of the name; text that
        // matches nothing gives the default value, not an error.
        for (const std::string& candidate : {text, FEnumPrefix + text})
          for (size_t i = 0; i < names.size(); ++i)
            if (SameText(names[i], candidate)) return Variant(static_cast<int32_t>(i));
      }
      return FDefaultValue;
    }
    default:
      return TextVariant(text);
  }
}

// ---------------------------------------------------------------------------
// TConnectionStringBuilder

TConnectionStringBuilder::TConnectionStringBuilder(TGetConnectionStringParamMethod getPropMethod,
                                                   TSetConnectionStringParamMethod setPropMethod)
    : FGetPropMethod(std::move(getPropMethod)), FSetPropMethod(std::move(setPropMethod)) {
  // Checks the members because the arguments were moved into them. Every read and write of a
  // parameter value goes through these two callbacks.
  VEX_ASSERT(FGetPropMethod != nullptr && FSetPropMethod != nullptr);
}

TConnectionStringBuilder::~TConnectionStringBuilder() {
  FExtStringBuilder.reset();
  FParamList.Clear();
}

// Fills the parameter table after construction, since a call from the base constructor would not
// reach the InitParams of a derived builder. A builder made without this step knows no parameters.
void TConnectionStringBuilder::AfterConstruction() { InitParams(); }

std::unique_ptr<TConnectionStringBuilder> CreateConnectionStringBuilder(
    TConnectionStringBuilderClass builderClass, TGetConnectionStringParamMethod getPropMethod,
    TSetConnectionStringParamMethod setPropMethod) {
  std::unique_ptr<TConnectionStringBuilder> builder =
      builderClass->Create(std::move(getPropMethod), std::move(setPropMethod));
  builder->AfterConstruction();
  return builder;
}

// Builds the text from current property values on each call. The four steps share one text, so
// AppendPair can tell whether a separator is due; known parameters of both builders come before
// the unknown ones.
std::string TConnectionStringBuilder::ConnectionString() {
  std::string text;
  WriteParams(text);
  if (FExtStringBuilder) FExtStringBuilder->WriteParams(text);
  WriteUnknownParams(text);
  if (FExtStringBuilder) FExtStringBuilder->WriteUnknownParams(text);
  return text;
}

// Compares with the text generated from the current values, so only an exact match is a no-op; the
// same pairs in another order are applied again. If applying fails, the previous text is applied
// before the error goes on to the caller.
void TConnectionStringBuilder::SetConnectionString(const std::string& value) {
  const std::string previous = ConnectionString();
  if (value == previous) return;
  auto apply = [this](const std::string& text) {
    // Defaults come first because the writer leaves them out: a name absent from the text means
    // its default. With Max Pool Size at 50, applying "Pooling=True" sets it back to 100.
    SetDefaultValues();
    if (FExtStringBuilder) FExtStringBuilder->SetDefaultValues();
    ReadConnectionString(text);
  };
  try {
    apply(value);
  } catch (...) {
    // The previous text was read once already; should it fail now, the
    // first error is still the one to report.
    try {
      apply(previous);
    } catch (...) {
    }
    // Rethrows the first error: the inner handler has ended by now, so the outer exception is the
    // current one again.
    throw;
  }
}

// Splits the text into name and value pairs without looking up the names; ReadConnectionString
// matches them afterwards. Pairs keep their order in the text.
std::unique_ptr<TStrValueStringList> TConnectionStringBuilder::Parse(const std::string& value,
                                                                     bool allowDuplicate) {
  auto result = std::make_unique<TStrValueStringList>();
  const std::string text = Trim(value);
  TParser parser(text);
  // Blanks must arrive as lexems, because names and values are rebuilt by joining lexems;
  // otherwise "Max Pool Size" would become "MaxPoolSize" and inner blanks of values would be lost.
  parser.SetOmitBlank(false);
  parser.SetOmitComment(false);
  parser.SetOmitInlineComment(true);
  parser.SetQuotedString(true);
  parser.SetOmitKeywords(true);
  parser.SetUppered(false);

  int code = parser.GetNextToken();
  while (code != lcEnd) {
    std::string name;
    while (code != lcEnd && code != kEqualsCode && code != kSemicolonCode) {
      name += parser.Lexem();
      code = parser.GetNextToken();
    }
    std::string paramValue;
    bool quoted = false;
    if (code == kEqualsCode) {
      // Only a "=" with no name before it is an error. An empty section, as in "a=1;;b=2", is
      // skipped further down.
      if (Trim(name).empty()) throw EConnectionStringError(SConnectParamNameMissing);
      code = parser.GetNextToken();
      // Only ";" or the end stops a value, so a later "=" belongs to it: "a=b=c" gives the name
      // "a" and the value "b=c".
      while (code != lcEnd && code != kSemicolonCode) {
        paramValue += parser.Lexem();
        code = parser.GetNextToken();
      }
      paramValue = Trim(paramValue);
      // The size test keeps a lone quote from counting as both the opening and the closing one.
      if (paramValue.size() >= 2 && paramValue.front() == '"' && paramValue.back() == '"') {
        // The inside is kept as written: blanks at its ends are part of it.
        paramValue = Undoubled(paramValue.substr(1, paramValue.size() - 2));
        quoted = true;
      }
    }
    // A name followed by ";" (or the end) without "=" has an empty value.
    if (code == kSemicolonCode) code = parser.GetNextToken();

    name = Trim(name);
    if (name.empty()) continue;
    // The hook runs before the duplicate check, so it also sees the second occurrence of a name
    // that is then refused. The flag tells it whether the value stood in double quotes.
    ParamParsed(name, paramValue, quoted);
    // Compares names as written, not parameters: "Login Prompt" and "LoginPrompt" in one text both
    // pass, and ReadParams then applies them in turn, the later one last.
    if (!allowDuplicate && result->IndexOf(name) >= 0)
      throw EConnectionStringError(Format(SConnectParamAddedTwice, name));
    result->Add(name, paramValue);
  }
  return result;
}

TConnectionStringParam* TConnectionStringBuilder::AddParam(
    TConnectionStringParamPriotity priority, const std::string& name,
    const std::vector<std::string>& supportedNames, int code, uint16_t dataType,
    const Variant& defaultValue, PEnumTypeInfo typeInfo, const std::string& enumPrefix) {
  // The list owns the new parameter. A code occurs once: adding it again replaces the earlier
  // entry at the same position, so a derived builder can redefine a parameter, and pointers to the
  // old entry become invalid.
  auto* param = new TConnectionStringParam(priority, name, supportedNames, code, dataType,
                                           defaultValue, typeInfo, enumPrefix);
  for (int i = 0; i < FParamList.Count(); ++i)
    if (Params(i)->Code() == code) {
      FParamList.SetItems(i, param);  // frees the replaced parameter
      return param;
    }
  FParamList.Add(param);
  return param;
}

// Own parameters win over those of the extension builder, which is asked only when none here has
// the code. The result is nil when neither knows it.
TConnectionStringParam* TConnectionStringBuilder::FindParamByCode(int code) const {
  for (int i = 0; i < ParamCount(); ++i)
    if (Params(i)->Code() == code) return Params(i);
  return FExtStringBuilder ? FExtStringBuilder->FindParamByCode(code) : nullptr;
}

TConnectionStringParam* TConnectionStringBuilder::FindParamByName(std::string_view name) const {
  const std::string upper = UpperCase(name);
  for (int i = 0; i < ParamCount(); ++i)
    if (Params(i)->CheckName(upper)) return Params(i);
  return FExtStringBuilder ? FExtStringBuilder->FindParamByName(name) : nullptr;
}

// Own parameters first, then those of the extension builder. The pointers are borrowed: they last
// until AddParam replaces an entry or the extension builder is exchanged.
std::vector<TConnectionStringParam*> TConnectionStringBuilder::GetFullParamList() const {
  std::vector<TConnectionStringParam*> list;
  for (int i = 0; i < ParamCount(); ++i) list.push_back(Params(i));
  if (FExtStringBuilder)
    for (int i = 0; i < FExtStringBuilder->ParamCount(); ++i)
      list.push_back(FExtStringBuilder->Params(i));
  return list;
}

void TConnectionStringBuilder::SetExtStringBuilderClass(TConnectionStringBuilderClass value) {
  if (value == FExtStringBuilderClass) return;
  FreeExtStringBuilder();
  // The class must be stored before the create call, which reads it. With a nil class no extension
  // builder is made.
  FExtStringBuilderClass = value;
  CreateExtStringBuilder();
}

// The builder keeps no values itself; a parameter is only a description, and its code tells the
// callback which property is meant.
Variant TConnectionStringBuilder::GetParamValue(TConnectionStringParam* param) {
  return FGetPropMethod(param->Code());
}

void TConnectionStringBuilder::SetParamValue(TConnectionStringParam* param, const Variant& value) {
  FSetPropMethod(param->Code(), value);
}

// WriteParam sends the value, the default and the skip values through here, so all are compared in
// the same text form.
std::string TConnectionStringBuilder::ParamValueToStr(TConnectionStringParam* param,
                                                      const Variant& value) {
  return param->GetAsString(value);
}

Variant TConnectionStringBuilder::StrToParamValue(TConnectionStringParam* param,
                                                  const std::string& value) {
  return param->GetAsVariant(value);
}

// A parameter whose default is Null is left alone, so it keeps its current value until a text
// names it.
void TConnectionStringBuilder::SetDefaultValues() {
  for (int i = 0; i < ParamCount(); ++i)
    if (!Params(i)->DefaultValue().IsNull()) SetParamValue(Params(i), Params(i)->DefaultValue());
}

// Each reading step removes the pairs it recognises, so whatever is left at the end is unknown,
// and the first such name is reported. By then the recognised values have already been set;
// SetConnectionString applies the previous text again in that case.
void TConnectionStringBuilder::ReadConnectionString(const std::string& value) {
  std::unique_ptr<TStrValueStringList> params = Parse(value, false);
  ReadParams(*params);
  if (FExtStringBuilder) FExtStringBuilder->ReadParams(*params);
  ReadUnknownParams(*params);
  if (FExtStringBuilder) FExtStringBuilder->ReadUnknownParams(*params);
  if (params->Count() > 0)
    throw EConnectionStringError(Format(SConnectParamNameUnknown, params->GetKey(0)));
}

void TConnectionStringBuilder::CreateExtStringBuilder() {
  if (FExtStringBuilderClass)
    FExtStringBuilder =
        CreateConnectionStringBuilder(FExtStringBuilderClass, FGetPropMethod, FSetPropMethod);
}

void TConnectionStringBuilder::ReadParams(TStrValueStringList& params) {
  // Properties are set in order of priority, not of their place in the text; pairs of equal
  // priority keep the text order. This matters when setting one property affects another.
  for (int priority = ppHighest; priority >= ppLowest; --priority) {
    int i = 0;
    while (i < params.Count()) {
      TConnectionStringParam* match = nullptr;
      const std::string upper = UpperCase(params.GetKey(i));
      for (int p = 0; p < ParamCount() && match == nullptr; ++p)
        if (Params(p)->Priority() == priority && Params(p)->CheckName(upper)) match = Params(p);
      if (match == nullptr) {
        ++i;
        continue;
      }
      // The value is copied before the pair is deleted. The index stays put, because the next pair
      // moves into the freed place.
      const std::string value = params.GetValue(i);
      params.Delete(i);
      // An ignored parameter is still removed from the list, so it is dropped quietly instead of
      // being reported as unknown.
      if (!IsIgnoredParam(match->Code())) ReadParam(match, value);
    }
  }
}

void TConnectionStringBuilder::ReadParam(TConnectionStringParam* param, const std::string& value) {
  try {
    SetParamValue(param, StrToParamValue(param, value));
  } catch (const EConnectionStringError&) {
    // Must stand before the general handler, so that an error already in connection string form is
    // not wrapped a second time.
    throw;
  } catch (const Exception& e) {
    // Adds the parameter name and the offending text to the message and keeps the original
    // exception as the cause. "Max Pool Size=abc" gets here when StrToInt refuses "abc".
    throw EConnectionStringError(
        Format(SConnectParamInvalidValue, param->Name(), value) + "\r\n" + e.Message(),
        std::current_exception());
  }
}

void TConnectionStringBuilder::ReadUnknownParams(TStrValueStringList& params) {
  int i = 0;
  while (i < params.Count()) {
    // True means the hook took the pair, which is then removed; a refused pair stays for the
    // extension builder or the final error.
    if (ReadUnknownParam(params.GetKey(i), params.GetValue(i)))
      params.Delete(i);
    else
      ++i;
  }
}

// Writes by falling priority and, within one priority, in the order of the parameter list, so the
// same values give the same text.
void TConnectionStringBuilder::WriteParams(std::string& text) {
  for (int priority = ppHighest; priority >= ppLowest; --priority)
    for (int i = 0; i < ParamCount(); ++i)
      if (Params(i)->Priority() == priority && !IsIgnoredParam(Params(i)->Code()))
        WriteParam(text, Params(i));
}

void TConnectionStringBuilder::WriteParam(std::string& text, TConnectionStringParam* param) {
  const Variant value = GetParamValue(param);
  if (value.IsClear()) return;
  // An empty string in a parameter that is not a string counts as not set. A string parameter may
  // be empty and is then written as "Name=", unless that equals its default or a skip value.
  if (param->DataType() != cptString && value.IsStr() && value.ToUnicodeString().empty()) return;
  const std::string valueText = ParamValueToStr(param, value);

  // A parameter with a Null default is written whenever it has a value, and its skip values are
  // not consulted. Otherwise a value equal to the default is left out: Max Pool Size 100 is
  // omitted, while 50 gives "Max Pool Size=50".
  if (!param->DefaultValue().IsNull()) {
    if (valueText == ParamValueToStr(param, param->DefaultValue())) return;
    const Variant& skip = param->SkipValues();
    if (skip.IsArray()) {
      // The skip values may be one value or an array; both array bounds are inclusive.
      for (int i = skip.LowBound(); i <= skip.HighBound(); ++i)
        if (valueText == ParamValueToStr(param, skip.GetElement({i}))) return;
    } else if (!skip.IsNull()) {
      if (valueText == ParamValueToStr(param, skip)) return;
    }
  }
  AppendPair(text, param->Name(), valueText);
}

void TConnectionStringBuilder::AppendPair(std::string& text, const std::string& name,
                                          const std::string& value) {
  // The separator goes before each pair except the first, so the text never ends with one added
  // here.
  if (!text.empty()) text += ';';
  text += name;
  text += '=';
  text += NeedsQuotes(value) ? Quoted(value) : value;
}

// ---------------------------------------------------------------------------
// TCRConnectionStringBuilder

void TCRConnectionStringBuilder::InitParams() {
  // The first name is the one written; the names in braces are only accepted when reading.
  // Changing a default here also changes which values are left out of written strings and what a
  // missing name means.
  AddParam(ppLow, "Login Prompt", {"LoginPrompt"}, cpLoginPrompt, cptBoolean, Variant(true));
  AddParam(ppLow, "Pooling", {}, cpPooling, cptBoolean, Variant(false));
  AddParam(ppLow, "Connection LifeTime", {"ConnectionLifeTime"}, cpConnectionLifetime, cptInteger,
           Variant(0));
  AddParam(ppLow, "Max Pool Size", {"MaxPoolSize"}, cpMaxPoolSize, cptInteger, Variant(100));
  AddParam(ppLow, "Min Pool Size", {"MinPoolSize"}, cpMinPoolSize, cptInteger, Variant(0));
  AddParam(ppLow, "Validate Connection", {"ValidateConnection"}, cpValidateConnection, cptBoolean,
           Variant(false));
  // With a Null default this parameter is neither reset by SetDefaultValues nor left out as a
  // default when written.
  AddParam(ppLow, "Persist Security Info", {"PersistSecurityInfo"}, cpPersistSecurityInfo,
           cptString, Variant::Null());
}

}  // namespace vex
