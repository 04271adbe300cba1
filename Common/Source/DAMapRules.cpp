/*
 * Turns rules that map database column types or single fields to field types into a checked
 * collection, from typed arguments or from rule text. Text goes through a reader that parses one
 * rule at a time into plain values, and those values take the same AddRule path as a typed call.
 * That path checks the rule against the shared field type table before an item is created, so a
 * rejected rule leaves the collection as it was. The finished collection is flattened into the
 * lower-level rule list by FillCRMapRules. The shared table exists only between unit
 * initialization and finalization. In every part of a rule, -1 stands for a length, scale or bound
 * that was not given.
 */
#include "DAMapRules.h"

#include "CRParser.h"
#include "Filer.h"
#include "Format.h"
#include "Startup.h"
#include "SysUtils.h"

namespace vex {

namespace {

// The pointer sits in a function-local static, so it is constructed on first use, whatever order
// the static objects of other units are built in. It is empty before InitializeDAMapRules and
// again after FinalizeDAMapRules; DAFieldTypeInfos asserts on that state.
std::unique_ptr<TFieldTypeInfos>& FieldTypeTable() {
  static std::unique_ptr<TFieldTypeInfos> table;
  return table;
}

void InitializeDAMapRules() { FieldTypeTable() = std::make_unique<TFieldTypeInfos>(); }
void FinalizeDAMapRules() { FieldTypeTable().reset(); }

// After CRParser and CRDataTypeMap; the component units come later.
TUnitRegistrar registrar(300, "DAMapRules", &InitializeDAMapRules, &FinalizeDAMapRules);

// Codes from here on are the library's own field types, streamed as ExtFieldType.
constexpr int kFirstExtFieldType = kFieldTypeCount;

}  // namespace

// ---------------------------------------------------------------------------
// TFieldTypeInfos

TFieldTypeInfos::TFieldTypeInfos() {
  // The two flags say whether a rule may give a length and a scale for the type; Check enforces
  // them. The name is the spelling that rule text uses, so a type missing from this list can be
  // named neither in text nor in a typed rule that goes through Check.
  Add(ftBoolean, "Boolean", false, false);
  Add(ftShortint, "Shortint", false, false);
  Add(ftByte, "Byte", false, false);
  Add(ftSmallint, "Smallint", false, false);
  Add(ftWord, "Word", false, false);
  Add(ftInteger, "Integer", false, false);
  Add(ftLongWord, "LongWord", false, false);
  Add(ftLargeint, "Largeint", false, false);
  Add(ftFloat, "Float", false, false);
  Add(ftExtended, "Extended", false, false);
  Add(ftSingle, "Single", false, false);
  Add(ftCurrency, "Currency", false, false);
  // The decimal types are the ones that accept both parts, as in "BCD(10,4)"; strings and byte
  // arrays further down take a length only.
  Add(ftBCD, "BCD", true, true);
  Add(ftFMTBcd, "FMTBCD", true, true);
  Add(ftDate, "Date", false, false);
  Add(ftTime, "Time", false, false);
  Add(ftDateTime, "DateTime", false, false);
  Add(ftTimeStamp, "TimeStamp", false, false);
  Add(ftString, "String", true, false);
  Add(ftWideString, "WideString", true, false);
  Add(ftMemo, "Memo", false, false);
  Add(ftWideMemo, "WideMemo", false, false);
  Add(ftBytes, "Bytes", true, false);
  Add(ftVarBytes, "VarBytes", true, false);
  Add(ftBlob, "Blob", false, false);
  Add(ftGuid, "Guid", false, false);
}

TFieldTypeInfos::~TFieldTypeInfos() { Clear(); }

void TFieldTypeInfos::Add(TFieldType fieldType, const std::string& name, bool length, bool scale) {
  FTypeInfos.Add(new TFieldTypeInfo(fieldType, name, length, scale));
}

void TFieldTypeInfos::Delete(int index) { FTypeInfos.Delete(index); }

void TFieldTypeInfos::Clear() { FTypeInfos.Clear(); }

TFieldTypeInfo* TFieldTypeInfos::GetTypeInfo(int index) const {
  return static_cast<TFieldTypeInfo*>(FTypeInfos.Items(index));
}

// Hands the problem back as an exception object instead of raising it, so that the caller can
// choose between throwing and skipping the rule; nullptr means the combination is valid. The first
// failed test decides the message: ftString with length 20 and scale 2 passes the length test and
// is reported for its scale.
std::unique_ptr<EInvalidFieldTypeMapping> TFieldTypeInfos::Check(TFieldType fieldType, int length,
                                                                 int scale) const {
  if (fieldType == ftUnknown)
    return std::make_unique<EInvalidFieldTypeMapping>("Field type is not defined");
  const TFieldTypeInfo* info = FindTypeInfo(fieldType);
  if (info == nullptr)
    return std::make_unique<EInvalidFieldTypeMapping>(
        Format("Unsupported field type: %s", IntToStr(fieldType)));
  // Only -1 counts as not given. A length of 0 for ftInteger is therefore an error, just like a
  // length of 10.
  if (!info->Length() && length != -1)
    return std::make_unique<EInvalidFieldTypeMapping>(
        Format("Length cannot be specified for the \"%s\" field type", info->Name()));
  if (!info->Scale() && scale != -1)
    return std::make_unique<EInvalidFieldTypeMapping>(
        Format("Scale cannot be specified for the \"%s\" field type", info->Name()));
  return nullptr;
}

TFieldTypeInfo* TFieldTypeInfos::FindTypeInfo(TFieldType fieldType) const {
  for (int i = 0; i < Count(); ++i)
    if (GetTypeInfo(i)->FieldType() == fieldType) return GetTypeInfo(i);
  return nullptr;
}

// Case and outer blanks are ignored, which the rule reader relies on, because the type name it
// collects can carry a trailing blank: "bcd " finds "BCD". Blanks inside the name still count, so
// "Wide String" does not find "WideString". Returns nullptr when nothing matches.
TFieldTypeInfo* TFieldTypeInfos::FindTypeInfo(std::string_view name) const {
  const std::string upper = AnsiUpperCase(Trim(name));
  for (int i = 0; i < Count(); ++i)
    if (AnsiUpperCase(GetTypeInfo(i)->Name()) == upper) return GetTypeInfo(i);
  return nullptr;
}

TFieldTypeInfos& DAFieldTypeInfos() {
  VEX_ASSERT_MSG(FieldTypeTable() != nullptr,
                 "DAMapRules: field type table used outside unit start-up");
  return *FieldTypeTable();
}

// ---------------------------------------------------------------------------
// TDAMapRule

void TDAMapRule::GetPropertyList(TPropertyList& list) const {
  TMapRule::GetPropertyList(list);
  // A library type is left out here and written as a number by DefineProperties instead, so the
  // two conditions must stay exact opposites; otherwise a rule would be stored twice or lose its
  // field type.
  if (FFieldType < kFirstExtFieldType)
    list.AddEnum<TDAMapRule>("FieldType", &TDAMapRule::FieldType, &TDAMapRule::SetFieldType,
                             FieldTypeIdents());
}

void TDAMapRule::DefineProperties(TFiler& filer) {
  TMapRule::DefineProperties(filer);
  // The reading side is registered whatever the current type is, since a rule being loaded does
  // not have its final type yet. The last argument limits writing to the types that
  // GetPropertyList leaves out.
  filer.DefineProperty(
      "ExtFieldType",
      [this](TReader& reader) { FFieldType = static_cast<TFieldType>(reader.ReadInteger()); },
      [this](TWriter& writer) { writer.WriteInteger(FFieldType); },
      FFieldType >= kFirstExtFieldType);
}

void TDAMapRule::AssignTo(TPersistent* dest) const {
  TMapRule::AssignTo(dest);
  // A destination of another class gets only what the base copies.
  if (auto* rule = dynamic_cast<TDAMapRule*>(dest)) {
    rule->FFieldType = FFieldType;
    // The field type was written straight to the member, so the collection that holds the
    // destination rule is told here. A rule outside a TDAMapRules collection has nobody to tell.
    if (auto* rules = dynamic_cast<TDAMapRules*>(rule->Collection())) rules->RulesChanged();
  }
}

// ---------------------------------------------------------------------------
// Rule text

namespace {

// Lexer codes of the punctuation used in rule text. Require turns them back into text through
// GetSymbolByCode for its messages, so they have to agree with the symbol table of the base lexer.
constexpr int kSymOpenParen = 8;
constexpr int kSymCloseParen = 9;
constexpr int kSymComma = 12;
constexpr int kSymMinus = 13;
constexpr int kSymDot = 14;
constexpr int kSymSemicolon = 17;
constexpr int kSymGreater = 20;
constexpr int kSymOpenBracket = 23;
constexpr int kSymCloseBracket = 25;

// One parsed rule, laid out like the arguments of AddRule. The defaults mean "not given": a rule
// by field name keeps DBType 0, and a rule by database type keeps an empty FieldName.
struct TRuleValues {
  std::string FieldName;
  Word DBType = 0;
  int DBLengthMin = -1;
  int DBLengthMax = -1;
  int DBScaleMin = -1;
  int DBScaleMax = -1;
  TFieldType FieldType = ftUnknown;
  int FieldLength = -1;
  int FieldScale = -1;
  bool IgnoreErrors = false;
  std::string Format;
};

// Reads rule after rule from one text with the base lexer. Blanks come back
// as lexemes; they belong to names and are skipped between the other parts.
class TMapRuleReader {
 public:
  TMapRuleReader(std::string_view text, const TFieldTypeInfos& fieldTypes)
      : FParser(text), FFieldTypes(fieldTypes) {
    // With blanks omitted, a name of several words would be glued together.
    FParser.SetOmitBlank(false);
    // Field names must keep the case they were written in; the keywords are compared through
    // UpperCase instead.
    FParser.SetUppered(false);
    // The grammar has integers only: a comma separator would read
    // "BCD(10,4)" as the number "10,4" (DAMapRulesTest.RuleTextWithACommaDecimalSeparator).
    FParser.SetDecSeparator('.');
  }

  // False when the text has no further rule.
  bool ReadRule(TRuleValues& rule) {
    // The caller reuses one variable for many rules and FieldName is built by appending, so old
    // values have to be wiped first. For "[Price] -> BCD(10,4), IgnoreErrors" the result is
    // FieldName "Price", DBType 0, FieldType ftBCD, FieldLength 10, FieldScale 4 and IgnoreErrors
    // true.
    rule = TRuleValues();
    int code = NextNonBlank();
    // Reached for empty text and after the semicolon of the last rule, so a closing semicolon is
    // allowed. An empty rule between two semicolons is not: it runs into UnexpectedEnd below.
    if (code == lcEnd) return false;
    if (code == kSymOpenBracket) {
      // Next is used rather than NextNonBlank so that "[Unit Price]" keeps its inner blank. A
      // semicolon ends the rule even inside the brackets.
      for (code = Next(); code != kSymCloseBracket; code = Next()) {
        if (IsEnd(code)) UnexpectedEnd();
        rule.FieldName += FLexem;
      }
      Expect(kSymMinus);
    } else {
      std::string typeName;
      // A database type name may consist of several lexemes, so they are joined until the range
      // list or the arrow begins.
      while (code != kSymOpenParen && code != kSymMinus) {
        if (IsEnd(code)) UnexpectedEnd();
        typeName += FLexem;
        code = Next();
      }
      const TDBTypeInfo* info = DBTypeInfos().FindTypeInfo(typeName, 0);
      if (info == nullptr)
        throw EInvalidMapRuleExpression(Format("Unsupported database type: %s", Trim(typeName)));
      rule.DBType = info->DBType();
      // Without parentheses the loop above has already consumed the minus; with them it is still
      // to come. On each path only ">" is left to read after this block.
      if (code == kSymOpenParen) {
        // The length range comes first and cannot be left out when a scale range follows;
        // "(ANY..ANY, 1..4)" leaves both length bounds at -1 and sets the scale bounds to 1 and 4.
        ReadRange(rule.DBLengthMin, rule.DBLengthMax);
        code = NextNonBlank();
        if (code == kSymComma) {
          ReadRange(rule.DBScaleMin, rule.DBScaleMax);
          code = NextNonBlank();
        }
        Require(code, kSymCloseParen);
        Expect(kSymMinus);
      }
    }
    Expect(kSymGreater);

    std::string typeName;
    code = NextNonBlank();
    while (!IsEnd(code) && code != kSymOpenParen && code != kSymComma) {
      typeName += FLexem;
      code = Next();
    }
    // Nothing after the arrow is reported as a cut-off rule rather than as an unsupported type
    // with an empty name.
    if (Trim(typeName).empty() && IsEnd(code)) UnexpectedEnd();
    const TFieldTypeInfo* fieldType = FFieldTypes.FindTypeInfo(typeName);
    if (fieldType == nullptr)
      throw EInvalidMapRuleExpression(Format("Unsupported field type: %s", Trim(typeName)));
    rule.FieldType = fieldType->FieldType();
    if (code == kSymOpenParen) {
      // The target side takes single values, not ranges: "(10)" sets the length and leaves the
      // scale at -1.
      rule.FieldLength = ReadBound();
      code = NextNonBlank();
      if (code == kSymComma) {
        rule.FieldScale = ReadBound();
        code = NextNonBlank();
      }
      Require(code, kSymCloseParen);
      code = NextNonBlank();
    }

    // The optional tail is a format string, the word IgnoreErrors, or both in that order. A comma
    // with nothing behind it is an error.
    if (code == kSymComma) {
      code = NextNonBlank();
      if (IsEnd(code)) UnexpectedEnd();
      if (code == lcString) {
        rule.Format = FLexem;
        code = NextNonBlank();
        if (code == kSymComma) {
          code = NextNonBlank();
          if (IsEnd(code)) UnexpectedEnd();
        }
      }
      if (IsIgnoreErrors(code)) {
        rule.IgnoreErrors = true;
        code = NextNonBlank();
      } else if (!IsEnd(code)) {
        ExpectedInstead("IgnoreErrors");
      }
    }
    // Whatever is still unread belongs to no part of the grammar. The semicolon has been consumed
    // at this point, so the next call starts at the following rule.
    if (!IsEnd(code)) ExpectedInstead("End of Rule");
    return true;
  }

 private:
  int Next() { return FParser.GetNext(FLexem); }

  int NextNonBlank() {
    int code;
    do code = Next();
    while (code == lcBlank);
    return code;
  }

  // A rule ends at the end of the text or at a semicolon; both count as a premature end when a
  // part is still due.
  static bool IsEnd(int code) { return code == lcEnd || code == kSymSemicolon; }

  bool IsIgnoreErrors(int code) const {
    return code == lcIdent && UpperCase(FLexem) == "IGNOREERRORS";
  }

  [[noreturn]] static void UnexpectedEnd() {
    throw EInvalidMapRuleExpression("Unexpected end of data type map rule expression");
  }

  // Quotes FLexem, so it must be called before another lexeme is read.
  [[noreturn]] void ExpectedInstead(const std::string& what) const {
    throw EInvalidMapRuleExpression(
        Format("Expected \"%s\" instead of \"%s\" in data type map rule expression", what, FLexem));
  }

  // The lexeme just read must be the symbol.
  void Require(int code, int symbol) const {
    if (code == symbol) return;
    // A cut-off rule gets its own message, because there is no useful lexeme to quote as the wrong
    // one.
    if (IsEnd(code)) UnexpectedEnd();
    const std::string text = FParser.GetSymbolByCode(symbol);
    if (text.empty()) throw EInvalidMapRuleExpression("Invalid data type map rule expression");
    ExpectedInstead(text);
  }

  void Expect(int symbol) { Require(NextNonBlank(), symbol); }

  // "ANY" (-1) or an integer.
  int ReadBound() {
    const int code = NextNonBlank();
    if (IsEnd(code)) UnexpectedEnd();
    if (code == lcIdent && UpperCase(FLexem) == "ANY") return -1;
    int value;
    // The digit test turns away number lexemes that are not plain integers, such as "1.5", and
    // TryStrToInt turns away digits too large for an int. Both end in the "Integer value" message.
    if (code == lcNumber && FLexem.find_first_not_of("0123456789") == std::string::npos &&
        TryStrToInt(FLexem, value))
      return value;
    if (FLexem.empty()) throw EInvalidMapRuleExpression("Invalid data type map rule expression");
    ExpectedInstead("Integer value");
  }

  // bound ".." bound
  void ReadRange(int& min, int& max) {
    min = ReadBound();
    // The two dots arrive as separate symbols, and Expect skips blanks before each.
    Expect(kSymDot);
    Expect(kSymDot);
    max = ReadBound();
  }

  TParser FParser;
  // A reference, so the table must outlive the reader.
  const TFieldTypeInfos& FFieldTypes;
  // Text of the last lexeme read. The code returned by Next describes this text, and the tests and
  // messages above depend on the two staying in step.
  std::string FLexem;
};

}  // namespace

// ---------------------------------------------------------------------------
// TDAMapRules

void TDAMapRules::FillCRMapRules(TCRMapRules& rules) const {
  // The target list is emptied first, so filling it again does not pile up duplicates. The order
  // of the rules is kept, and each field type is converted by GetDataType to the code used by the
  // lower level.
  rules.Clear();
  rules.SetIgnoreInvalidRules(FIgnoreInvalidRules);
  for (int i = 0; i < Count(); ++i) {
    const TDAMapRule* r = Items(i);
    rules.AddRule(r->FieldName(), r->DBType(), r->DBLengthMin(), r->DBLengthMax(), r->DBScaleMin(),
                  r->DBScaleMax(), GetDataType(r->FieldType()), r->FieldLength(), r->FieldScale(),
                  r->IgnoreErrors(), r->Format());
  }
}

// Looks only at the target side of the rule; the database type and its ranges are ignored here and
// tested by CheckRuleAndDBType.
std::unique_ptr<EDataTypeMappingError> TDAMapRules::CheckRule(const std::string&, Word, int, int,
                                                              int, int, TFieldType fieldType,
                                                              int fieldLength,
                                                              int fieldScale) const {
  return GetFieldTypeInfos().Check(fieldType, fieldLength, fieldScale);
}

std::unique_ptr<EDataTypeMappingError> TDAMapRules::CheckRuleAndDBType(
    const std::string& fieldName, Word dbType, int dbLengthMin, int dbLengthMax, int dbScaleMin,
    int dbScaleMax, TFieldType fieldType, int fieldLength, int fieldScale) const {
  std::unique_ptr<EDataTypeMappingError> error =
      TDAMapRules::CheckRule(fieldName, dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax,
                             fieldType, fieldLength, fieldScale);
  if (error) return error;
  // The last argument tells the type table whether the rule has no field name and so depends on
  // the database type alone.
  return DBTypeInfos().Check(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax,
                             fieldName.empty());
}

TDAMapRule* TDAMapRules::AddRule(const std::string& fieldName, Word dbType, int dbLengthMin,
                                 int dbLengthMax, int dbScaleMin, int dbScaleMax,
                                 TFieldType fieldType, int fieldLength, int fieldScale,
                                 bool ignoreErrors, const std::string& format) {
  // Checking comes before Add, so an invalid rule never appears in the collection, not even for a
  // moment.
  std::unique_ptr<EDataTypeMappingError> error =
      CheckRule(fieldName, dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, fieldType,
                fieldLength, fieldScale);
  if (error) {
    // With IgnoreInvalidRules set, the rule is dropped and the caller gets nullptr, so the result
    // has to be tested before use in that mode.
    if (!FIgnoreInvalidRules) error->Throw();
    return nullptr;
  }
  // The setters run inside one update bracket, so that listeners are not told about a half-filled
  // rule. Both the normal and the exception path must call EndUpdate, or the collection would stay
  // locked.
  BeginUpdate();
  TDAMapRule* rule;
  try {
    rule = static_cast<TDAMapRule*>(Add());
    rule->SetFieldName(fieldName);
    rule->SetDBType(dbType);
    rule->SetDBLengthMin(dbLengthMin);
    rule->SetDBLengthMax(dbLengthMax);
    rule->SetDBScaleMin(dbScaleMin);
    rule->SetDBScaleMax(dbScaleMax);
    rule->SetFieldType(fieldType);
    rule->SetFieldLength(fieldLength);
    rule->SetFieldScale(fieldScale);
    rule->SetIgnoreErrors(ignoreErrors);
    rule->SetFormat(format);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return rule;
}

// The overloads of this name differ only in which parts they take; the rest goes to AddRule as -1,
// with an empty field name. Position decides the meaning of the numbers: those before the field
// type are bounds on the database column, those after it are the length and scale of the field.
// (dbType, 1, 20, ftString) limits the rule to lengths 1 to 20, while (dbType, ftString, 20) sets
// a field length of 20.
TDAMapRule* TDAMapRules::AddDBTypeRule(Word dbType, TFieldType fieldType, bool ignoreErrors,
                                       const std::string& format) {
  return AddRule("", dbType, -1, -1, -1, -1, fieldType, -1, -1, ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddDBTypeRule(Word dbType, TFieldType fieldType, int fieldLength,
                                       bool ignoreErrors, const std::string& format) {
  return AddRule("", dbType, -1, -1, -1, -1, fieldType, fieldLength, -1, ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddDBTypeRule(Word dbType, TFieldType fieldType, int fieldLength,
                                       int fieldScale, bool ignoreErrors,
                                       const std::string& format) {
  return AddRule("", dbType, -1, -1, -1, -1, fieldType, fieldLength, fieldScale, ignoreErrors,
                 format);
}

TDAMapRule* TDAMapRules::AddDBTypeRule(Word dbType, int dbLengthMin, int dbLengthMax,
                                       TFieldType fieldType, bool ignoreErrors,
                                       const std::string& format) {
  return AddRule("", dbType, dbLengthMin, dbLengthMax, -1, -1, fieldType, -1, -1, ignoreErrors,
                 format);
}

TDAMapRule* TDAMapRules::AddDBTypeRule(Word dbType, int dbLengthMin, int dbLengthMax,
                                       TFieldType fieldType, int fieldLength, bool ignoreErrors,
                                       const std::string& format) {
  return AddRule("", dbType, dbLengthMin, dbLengthMax, -1, -1, fieldType, fieldLength, -1,
                 ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddDBTypeRule(Word dbType, int dbLengthMin, int dbLengthMax,
                                       int dbScaleMin, int dbScaleMax, TFieldType fieldType,
                                       bool ignoreErrors, const std::string& format) {
  return AddRule("", dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, fieldType, -1, -1,
                 ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddDBTypeRule(Word dbType, int dbLengthMin, int dbLengthMax,
                                       int dbScaleMin, int dbScaleMax, TFieldType fieldType,
                                       int fieldLength, int fieldScale, bool ignoreErrors,
                                       const std::string& format) {
  return AddRule("", dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, fieldType,
                 fieldLength, fieldScale, ignoreErrors, format);
}

// Rules by name pass database type 0 and open bounds, the same values the text reader yields for a
// bracketed name.
TDAMapRule* TDAMapRules::AddFieldNameRule(const std::string& fieldName, TFieldType fieldType,
                                          bool ignoreErrors, const std::string& format) {
  return AddRule(fieldName, 0, -1, -1, -1, -1, fieldType, -1, -1, ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddFieldNameRule(const std::string& fieldName, TFieldType fieldType,
                                          int fieldLength, bool ignoreErrors,
                                          const std::string& format) {
  return AddRule(fieldName, 0, -1, -1, -1, -1, fieldType, fieldLength, -1, ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddFieldNameRule(const std::string& fieldName, TFieldType fieldType,
                                          int fieldLength, int fieldScale, bool ignoreErrors,
                                          const std::string& format) {
  return AddRule(fieldName, 0, -1, -1, -1, -1, fieldType, fieldLength, fieldScale, ignoreErrors,
                 format);
}

// Reads one rule and ignores any text after its semicolon; empty text adds nothing. Syntax errors
// and unknown type names are raised by the reader even when IgnoreInvalidRules is set, since that
// option is consulted only in the typed AddRule.
void TDAMapRules::AddRule(std::string_view rule) {
  TMapRuleReader reader(rule, GetFieldTypeInfos());
  TRuleValues v;
  if (reader.ReadRule(v))
    AddRule(v.FieldName, v.DBType, v.DBLengthMin, v.DBLengthMax, v.DBScaleMin, v.DBScaleMax,
            v.FieldType, v.FieldLength, v.FieldScale, v.IgnoreErrors, v.Format);
}

void TDAMapRules::AddRules(std::string_view rules) {
  TMapRuleReader reader(rules, GetFieldTypeInfos());
  TRuleValues v;
  // Each rule is added as soon as it is parsed, so when a later one raises, the earlier ones stay
  // in the collection.
  while (reader.ReadRule(v))
    AddRule(v.FieldName, v.DBType, v.DBLengthMin, v.DBLengthMax, v.DBScaleMin, v.DBScaleMax,
            v.FieldType, v.FieldLength, v.FieldScale, v.IgnoreErrors, v.Format);
}

// Replaces the content of the destination. Items are copied through Assign without running
// CheckRule again. If a copy raises, the destination keeps the rules copied up to then.
void TDAMapRules::AssignToRules(TDAMapRules& dest) const {
  dest.BeginUpdate();
  try {
    dest.Clear();
    for (int i = 0; i < Count(); ++i) dest.Add()->Assign(Items(i));
  } catch (...) {
    dest.EndUpdate();
    throw;
  }
  dest.EndUpdate();
  // Called after the bracket is closed, so listeners see the complete new list.
  dest.RulesChanged();
}

void TDAMapRules::GetPropertyList(TPropertyList& list) const {
  TMapRules::GetPropertyList(list);
  list.AddBoolean<TDAMapRules>("IgnoreInvalidRules", &TDAMapRules::IgnoreInvalidRules,
                               &TDAMapRules::SetIgnoreInvalidRules);
}

void TDAMapRules::AssignTo(TPersistent* dest) const {
  if (auto* rules = dynamic_cast<TDAMapRules*>(dest)) {
    // Another rule collection is filled rule by rule; any other destination is left to the base
    // class.
    AssignToRules(*rules);
    return;
  }
  TMapRules::AssignTo(dest);
}

// The collection's change hook: a change to one item or to the whole list ends in RulesChanged.
void TDAMapRules::Update(TCollectionItem* item) {
  TMapRules::Update(item);
  RulesChanged();
}

}  // namespace vex
