/*
 * Holds the process-wide state behind data type mapping and chooses the map rule that applies to a
 * field. Unit start-up fills three shared objects (the type registry, the status messages and the
 * text parsers' format record) and shutdown empties them, so they are usable only in between.
 * Adding a rule first checks its values against the registry, so a type that a rule names has to
 * be registered before the rule. When a field is looked up, the rules are scanned in collection
 * order and the first match wins, which makes the order of adding them significant.
 */
#include "CRDataTypeMap.h"

#include <algorithm>

#include "Format.h"
#include "Startup.h"
#include "SysUtils.h"

namespace vex {

std::array<std::string, kConvertStatusCount> ConvertStatusMessages;

namespace {

// A function-local static is built on the first call, so use does not depend on the order in which
// translation units are initialised. The pointer stays null until start-up fills it.
std::unique_ptr<TDBTypeInfos>& Registry() {
  static std::unique_ptr<TDBTypeInfos> registry;
  return registry;
}

TFormatSettings& ConvertFormatSettings() {
  static TFormatSettings settings;
  return settings;
}

void InitializeCRDataTypeMap() {
  // The messages are indexed by TConvertStatus, so their order must follow the enumeration: entry
  // 0 is csSuccess, entry 8 is csInvalidValueScale ("%s has invalid scale"). A new status needs
  // its text at the same position and a larger kConvertStatusCount; a text left out would shift
  // the later ones and leave the last entry empty.
  ConvertStatusMessages = {"",
                           "Binary value is too long: %s",
                           "String value is too long: %s",
                           "Date or time value was truncated: %s",
                           "Fractional part was truncated: %s",
                           "Invalid binary value: %s",
                           "Invalid blob value: %s",
                           "Value cannot be converted: %s",
                           "%s has invalid scale",
                           "Value is too long: %s",
                           "Value is out of range: %s",
                           "%s is an invalid boolean value",
                           "%s is an invalid GUID value",
                           "%s is an invalid Interval value",
                           "%s is an invalid date or time value",
                           "%s is an invalid SQLTimeStamp value",
                           "%s is an invalid integer value",
                           "%s is an invalid numeric value"};
  Registry() = std::make_unique<TDBTypeInfos>();
  // The text parsers' record: these fields as the run-time settings have
  // them now, the others at their defaults.
  const TFormatSettings& current = FormatSettings();
  TFormatSettings& own = ConvertFormatSettings();
  // The defaults must come first, because this assignment overwrites the whole record, including
  // the seven fields copied below. Those are copied by value, so later changes to the run-time
  // settings do not reach the parsers.
  own = DefaultFormatSettings();
  own.ShortDateFormat = current.ShortDateFormat;
  own.LongTimeFormat = current.LongTimeFormat;
  own.DateSeparator = current.DateSeparator;
  own.TimeSeparator = current.TimeSeparator;
  own.DecimalSeparator = current.DecimalSeparator;
  own.TimeAMString = current.TimeAMString;
  own.TimePMString = current.TimePMString;
}

void FinalizeCRDataTypeMap() {
  Registry().reset();
  ConvertStatusMessages = {};
  ConvertFormatSettings() = DefaultFormatSettings();
}

// After CRParser (240); before every provider unit.
TUnitRegistrar registrar(260, "CRDataTypeMap", &InitializeCRDataTypeMap, &FinalizeCRDataTypeMap);

// Range test of a bound pair; -1 bounds are open.
bool InRange(int value, int min, int max) {
  // Both bounds are inclusive. With min 10 and max -1, 10 and 5000 pass and 9 fails; with both at
  // -1 every value passes.
  return (min == -1 || value >= min) && (max == -1 || value <= max);
}

}  // namespace

const TFormatSettings& DataConverterFormatSettings() { return ConvertFormatSettings(); }

// ---------------------------------------------------------------------------
// TDBTypeInfos

TDBTypeInfos::~TDBTypeInfos() { Clear(); }

void TDBTypeInfos::Add(Word dbType, const std::string& name, bool length, bool scale) {
  if (FindTypeInfo(dbType) != nullptr) return;
  FCodes.reserve(FCodes.size() + 1);  // the push below cannot fail after the list took the entry
  FTypeInfos.Add(new TDBTypeInfo(dbType, name, length, scale));
  FCodes.push_back(dbType);
}

void TDBTypeInfos::Delete(int index) {
  // The list and FCodes are parallel, so both must lose the same index. Otherwise a search by code
  // would return the entry of a neighbouring type.
  FTypeInfos.Delete(index);
  FCodes.erase(FCodes.begin() + index);
}

void TDBTypeInfos::Clear() {
  FTypeInfos.Clear();
  FCodes.clear();
}

TDBTypeInfo* TDBTypeInfos::GetTypeInfo(int index) const {
  return static_cast<TDBTypeInfo*>(FTypeInfos.Items(index));
}

TDBTypeInfo* TDBTypeInfos::FindTypeInfo(Word dbType) const {
  const auto it = std::find(FCodes.begin(), FCodes.end(), dbType);
  return it == FCodes.end() ? nullptr : GetTypeInfo(static_cast<int>(it - FCodes.begin()));
}

TDBTypeInfo* TDBTypeInfos::FindTypeInfo(std::string_view name, Word dbProvider) const {
  // Only the searched name is trimmed; a registered name is upper-cased but keeps its blanks.
  const std::string upper = AnsiUpperCase(Trim(name));
  for (int i = 0; i < Count(); ++i) {
    TDBTypeInfo* info = GetTypeInfo(i);
    // The filter compares base codes, so dbProvider must be a multiple of 100: a type with code
    // 312 is found with 300, not with 312.
    if (dbProvider != 0 && info->DBProvider() != dbProvider) continue;
    if (AnsiUpperCase(info->Name()) == upper) return info;
  }
  return nullptr;
}

std::unique_ptr<EInvalidDBTypeMapping> TDBTypeInfos::Check(Word dbType, int dbLengthMin,
                                                           int dbLengthMax, int dbScaleMin,
                                                           int dbScaleMax,
                                                           bool isDBTypeRequired) const {
  // Without a type the bounds are not examined. AddRule requires a type only when the field name
  // is empty, so a rule must name a field, a type or both.
  if (dbType == 0) {
    if (isDBTypeRequired)
      return std::make_unique<EInvalidDBTypeMapping>("Database type is not defined");
    return nullptr;
  }
  const TDBTypeInfo* info = FindTypeInfo(dbType);
  if (info == nullptr)
    return std::make_unique<EInvalidDBTypeMapping>(
        vex::Format("Unsupported database type: %s", UIntToStr(dbType)));
  // One given bound is enough to refuse the rule; -1 counts as not given.
  if (!info->Length() && (dbLengthMin != -1 || dbLengthMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(
        vex::Format("Length cannot be specified for the \"%s\" database type", info->Name()));
  if (!info->Scale() && (dbScaleMin != -1 || dbScaleMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(
        vex::Format("Scale cannot be specified for the \"%s\" database type", info->Name()));
  return nullptr;
}

TDBTypeInfos& DBTypeInfos() {
  VEX_ASSERT_MSG(Registry() != nullptr, "CRDataTypeMap: type registry used outside unit start-up");
  return *Registry();
}

// ---------------------------------------------------------------------------
// Map rules

bool TMapRule::MatchesDBType(Word dbType, int dbLength, int dbScale) const {
  if (FDBType != dbType) return false;
  // An unknown length (-1) passes any range. For a rule with lengths 1 to 20, a field of length 50
  // is refused, but one of unknown length matches.
  if (dbLength != -1 && !InRange(dbLength, FDBLengthMin, FDBLengthMax)) return false;
  if (dbScale != -1 && !InRange(dbScale, FDBScaleMin, FDBScaleMax)) return false;
  return true;
}

void TMapRule::AssignTo(TPersistent* dest) const {
  auto* rule = dynamic_cast<TMapRule*>(dest);
  // A destination of another class, or a null one, is left untouched without an error.
  if (rule == nullptr) return;
  rule->FFieldName = FFieldName;
  rule->FDBType = FDBType;
  rule->FDBLengthMin = FDBLengthMin;
  rule->FDBLengthMax = FDBLengthMax;
  rule->FDBScaleMin = FDBScaleMin;
  rule->FDBScaleMax = FDBScaleMax;
  rule->FFieldLength = FFieldLength;
  rule->FFieldScale = FFieldScale;
  rule->FFormat = FFormat;
  rule->FIgnoreErrors = FIgnoreErrors;
}

void TMapRule::GetPropertyList(TPropertyList& list) const {
  TCollectionItem::GetPropertyList(list);
  list.AddString<TMapRule>("FieldName", &TMapRule::FieldName, &TMapRule::SetFieldName);
  // The last argument of each integer property equals the field's initial value in the class (0
  // for the type, -1 for the others); keep the two in step.
  list.AddInteger<TMapRule>("DBType", &TMapRule::DBType, &TMapRule::SetDBType, 0);
  list.AddInteger<TMapRule>("DBLengthMin", &TMapRule::DBLengthMin, &TMapRule::SetDBLengthMin, -1);
  list.AddInteger<TMapRule>("DBLengthMax", &TMapRule::DBLengthMax, &TMapRule::SetDBLengthMax, -1);
  list.AddInteger<TMapRule>("DBScaleMin", &TMapRule::DBScaleMin, &TMapRule::SetDBScaleMin, -1);
  list.AddInteger<TMapRule>("DBScaleMax", &TMapRule::DBScaleMax, &TMapRule::SetDBScaleMax, -1);
  list.AddInteger<TMapRule>("FieldLength", &TMapRule::FieldLength, &TMapRule::SetFieldLength, -1);
  list.AddInteger<TMapRule>("FieldScale", &TMapRule::FieldScale, &TMapRule::SetFieldScale, -1);
  list.AddBoolean<TMapRule>("IgnoreErrors", &TMapRule::IgnoreErrors, &TMapRule::SetIgnoreErrors);
  list.AddString<TMapRule>("Format", &TMapRule::Format, &TMapRule::SetFormat);
}

void TCRMapRule::AssignTo(TPersistent* dest) const {
  TMapRule::AssignTo(dest);
  // A plain TMapRule as destination still receives the common fields, but has no place for the
  // data type.
  if (auto* rule = dynamic_cast<TCRMapRule*>(dest)) rule->FDataType = FDataType;
}

void TCRMapRule::GetPropertyList(TPropertyList& list) const {
  TMapRule::GetPropertyList(list);
  list.AddInteger<TCRMapRule>("DataType", &TCRMapRule::DataType, &TCRMapRule::SetDataType, 0);
}

TConverterManager* TCRMapRules::GetConverterManager() const {
  // Only a provider's rule class knows its manager.
  AssertFailed("Assertion failed", "CRDataTypeMap", 1495);
}

TCRMapRule* TCRMapRules::AddRule(const std::string& fieldName, Word dbType, int dbLengthMin,
                                 int dbLengthMax, int dbScaleMin, int dbScaleMax, Word dataType,
                                 int fieldLength, int fieldScale, bool ignoreErrors,
                                 const std::string& format) {
  // The check runs before Add, so a refused rule leaves the collection unchanged.
  std::unique_ptr<EInvalidDBTypeMapping> error = DBTypeInfos().Check(
      dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, fieldName.empty());
  if (error) {
    if (!FIgnoreInvalidRules) error->Throw();
    return nullptr;
  }
  // The cast relies on the collection's item class being TCRMapRule or a descendant.
  auto* rule = static_cast<TCRMapRule*>(Add());
  rule->SetFieldName(fieldName);
  rule->SetDBType(dbType);
  rule->SetDBLengthMin(dbLengthMin);
  rule->SetDBLengthMax(dbLengthMax);
  rule->SetDBScaleMin(dbScaleMin);
  rule->SetDBScaleMax(dbScaleMax);
  rule->SetDataType(dataType);
  rule->SetFieldLength(fieldLength);
  rule->SetFieldScale(fieldScale);
  rule->SetIgnoreErrors(ignoreErrors);
  std::string ruleFormat = format;
  // The default is resolved now and stored in the rule, so a later change of the manager's format
  // does not affect it. The manager is asked only for these date and time types, so a collection
  // without one can still take other rules.
  if (ruleFormat.empty()) {
    switch (dataType) {
      case dtDate:
        ruleFormat = GetConverterManager()->GetDateFormat();
        break;
      case dtTime:
        ruleFormat = GetConverterManager()->GetTimeFormat();
        break;
      case dtDateTime:
      case dtSQLTimeStamp:
        ruleFormat = GetConverterManager()->GetDateTimeFormat();
        break;
      default:
        break;
    }
  }
  rule->SetFormat(ruleFormat);
  return rule;
}

TCRMapRule* TCRMapRules::DetectFieldNameMapRule(std::string_view fieldName, Word dbType,
                                                int dbLength, int dbScale) const {
  const std::string upper = AnsiUpperCase(fieldName);
  for (int i = 0; i < Count(); ++i) {
    TCRMapRule* rule = Items(i);
    // Rules without a name are left to DetectDBTypeMapRule; without this test they could match a
    // field whose name is empty.
    if (rule->FieldName().empty()) continue;
    if (AnsiUpperCase(rule->FieldName()) != upper) continue;
    // A rule without a type accepts the field whatever its type, and its length and scale bounds
    // are not tested. Placed before a typed rule for the same name, it hides that rule.
    if (rule->DBType() == 0 || rule->MatchesDBType(dbType, dbLength, dbScale)) return rule;
  }
  return nullptr;
}

TCRMapRule* TCRMapRules::DetectDBTypeMapRule(Word dbType, int dbLength, int dbScale) const {
  for (int i = 0; i < Count(); ++i) {
    TCRMapRule* rule = Items(i);
    // The test for 0 keeps rules that only name a field from matching a field whose type code is
    // 0.
    if (rule->DBType() != 0 && rule->MatchesDBType(dbType, dbLength, dbScale)) return rule;
  }
  return nullptr;
}

}  // namespace vex
