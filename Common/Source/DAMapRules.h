// DAMapRules: the data type map rules of the data-access components. A
// component rule names a framework field type (TFieldType) as its target;
// rules are added by calls or written as text ("Numeric(1..9, 0..0) ->
// Integer; [Order Date] -> String(20), 'dd.mm.yyyy', IgnoreErrors") and
// copied into a provider's TCRMapRules before use.
//
// TFieldTypeInfos: the table of the field types a rule may name; one
// process-wide instance (DAFieldTypeInfos), built at unit start-up and
// read-only afterwards. A rule collection belongs to one component and is
// used on its thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "CRDataTypeMap.h"
#include "FieldTypes.h"

namespace vex {

class TFieldTypeInfo : public TObject {
  VEX_CLASS(TFieldTypeInfo, TObject)

 public:
  TFieldTypeInfo(TFieldType fieldType, std::string name, bool length, bool scale)
      : FFieldType(fieldType), FName(std::move(name)), FLength(length), FScale(scale) {}

  TFieldType FieldType() const { return FFieldType; }
  const std::string& Name() const { return FName; }
  // A rule may give a field length / a field scale for this type.
  bool Length() const { return FLength; }
  bool Scale() const { return FScale; }

 private:
  TFieldType FFieldType;
  std::string FName;
  bool FLength;
  bool FScale;
};

class TFieldTypeInfos : public TObject {
  VEX_CLASS(TFieldTypeInfos, TObject)

 public:
  // Registers the 26 field types a rule may name.
  TFieldTypeInfos();
  ~TFieldTypeInfos() override;
  TFieldTypeInfos(const TFieldTypeInfos&) = delete;
  TFieldTypeInfos& operator=(const TFieldTypeInfos&) = delete;

  // Appends (no duplicate test).
  void Add(TFieldType fieldType, const std::string& name, bool length, bool scale);
  void Delete(int index);
  void Clear();
  TFieldTypeInfo* GetTypeInfo(int index) const;
  int Count() const { return FTypeInfos.Count(); }

  // Why a rule with these values is not allowed (-1 = not given), or nil.
  // The error is returned, not raised.
  std::unique_ptr<EInvalidFieldTypeMapping> Check(TFieldType fieldType, int length,
                                                  int scale) const;
  TFieldTypeInfo* FindTypeInfo(TFieldType fieldType) const;
  // Trimmed, without regard to case (locale upper-casing).
  TFieldTypeInfo* FindTypeInfo(std::string_view name) const;

 private:
  TCRObjectList FTypeInfos;
};

// The process-wide table (exists between unit start-up and shutdown).
TFieldTypeInfos& DAFieldTypeInfos();

class TDAMapRules;

// A component rule: shows matching fields as the field type FieldType.
// Streamed forms store FieldType by name for the framework's codes (below
// 52) and as the integer "ExtFieldType" for the library's own codes.
class TDAMapRule : public TMapRule {
  VEX_CLASS(TDAMapRule, TMapRule)

 public:
  explicit TDAMapRule(TCollection* collection) : TMapRule(collection) {}

  TFieldType FieldType() const { return FFieldType; }
  void SetFieldType(TFieldType value) { FFieldType = value; }

  void GetPropertyList(TPropertyList& list) const override;
  void DefineProperties(TFiler& filer) override;

 protected:
  // To another TDAMapRule: every field, then the target's collection is told
  // that its rules changed.
  void AssignTo(TPersistent* dest) const override;

 private:
  TFieldType FFieldType = ftUnknown;
};

// The rules of a component. Descendants (the connection's and the
// dataset's rules) answer the field type table, the internal data type of
// a field type, and what a change of the rules does to their component.
class TDAMapRules : public TMapRules {
  VEX_CLASS(TDAMapRules, TMapRules)

 public:
  explicit TDAMapRules(TCollectionItemClass itemClass = &TDAMapRule::StaticClass())
      : TMapRules(itemClass) {}

  TDAMapRule* Items(int index) const { return static_cast<TDAMapRule*>(TCollection::Items(index)); }

  virtual TCollectionItemClass GetMapRuleClass() const { return ItemClass(); }
  // The internal data type a field type is shown in (sub type 0).
  virtual Word GetDataType(TFieldType fieldType) const = 0;
  virtual const TFieldTypeInfos& GetFieldTypeInfos() const = 0;
  // Copies the rules into provider-level rules: that collection is
  // emptied, takes IgnoreInvalidRules, and gets every rule through its
  // AddRule with DataType = GetDataType(FieldType).
  virtual void FillCRMapRules(TCRMapRules& rules) const;
  // Why a rule with these values is not allowed, or nil. Here: the field
  // type check; the components' rules add the database type check.
  virtual std::unique_ptr<EDataTypeMappingError> CheckRule(const std::string& fieldName,
                                                           Word dbType, int dbLengthMin,
                                                           int dbLengthMax, int dbScaleMin,
                                                           int dbScaleMax, TFieldType fieldType,
                                                           int fieldLength, int fieldScale) const;
  // The components' check: CheckRule of this class, then the database type
  // registry's check (a database type is required without a field name).
  std::unique_ptr<EDataTypeMappingError> CheckRuleAndDBType(const std::string& fieldName,
                                                            Word dbType, int dbLengthMin,
                                                            int dbLengthMax, int dbScaleMin,
                                                            int dbScaleMax, TFieldType fieldType,
                                                            int fieldLength, int fieldScale) const;

  bool IgnoreInvalidRules() const { return FIgnoreInvalidRules; }
  void SetIgnoreInvalidRules(bool value) { FIgnoreInvalidRules = value; }

  // Checks (CheckRule) and appends a rule; an invalid one raises the
  // check's error, or is dropped (nil) with IgnoreInvalidRules. The format
  // is stored as given.
  TDAMapRule* AddRule(const std::string& fieldName, Word dbType, int dbLengthMin, int dbLengthMax,
                      int dbScaleMin, int dbScaleMax, TFieldType fieldType, int fieldLength,
                      int fieldScale, bool ignoreErrors, const std::string& format);
  // Rules by database type; what is not given is -1. Each ends with the
  // ignore flag and the format.
  TDAMapRule* AddDBTypeRule(Word dbType, TFieldType fieldType, bool ignoreErrors,
                            const std::string& format);
  TDAMapRule* AddDBTypeRule(Word dbType, TFieldType fieldType, int fieldLength, bool ignoreErrors,
                            const std::string& format);
  TDAMapRule* AddDBTypeRule(Word dbType, TFieldType fieldType, int fieldLength, int fieldScale,
                            bool ignoreErrors, const std::string& format);
  TDAMapRule* AddDBTypeRule(Word dbType, int dbLengthMin, int dbLengthMax, TFieldType fieldType,
                            bool ignoreErrors, const std::string& format);
  TDAMapRule* AddDBTypeRule(Word dbType, int dbLengthMin, int dbLengthMax, TFieldType fieldType,
                            int fieldLength, bool ignoreErrors, const std::string& format);
  TDAMapRule* AddDBTypeRule(Word dbType, int dbLengthMin, int dbLengthMax, int dbScaleMin,
                            int dbScaleMax, TFieldType fieldType, bool ignoreErrors,
                            const std::string& format);
  TDAMapRule* AddDBTypeRule(Word dbType, int dbLengthMin, int dbLengthMax, int dbScaleMin,
                            int dbScaleMax, TFieldType fieldType, int fieldLength, int fieldScale,
                            bool ignoreErrors, const std::string& format);
  // Rules by field name (database type 0, database bounds -1).
  TDAMapRule* AddFieldNameRule(const std::string& fieldName, TFieldType fieldType,
                               bool ignoreErrors, const std::string& format);
  TDAMapRule* AddFieldNameRule(const std::string& fieldName, TFieldType fieldType, int fieldLength,
                               bool ignoreErrors, const std::string& format);
  TDAMapRule* AddFieldNameRule(const std::string& fieldName, TFieldType fieldType, int fieldLength,
                               int fieldScale, bool ignoreErrors, const std::string& format);

  // Rule text: AddRule adds the first rule of the text (the rest after its
  // ";" is not read; an empty text adds nothing), AddRules every rule.
  // Malformed text raises EInvalidMapRuleExpression whatever
  // IgnoreInvalidRules says.
  void AddRule(std::string_view rule);
  void AddRules(std::string_view rules);

  // Empties dest, appends a copy of every rule, and tells dest its rules changed.
  void AssignToRules(TDAMapRules& dest) const;

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  friend class TDAMapRule;
  // The component reacts to changed rules (disconnects, closes).
  virtual void RulesChanged() = 0;
  // To another TDAMapRules: AssignToRules.
  void AssignTo(TPersistent* dest) const override;
  // After the collection's own update: RulesChanged.
  void Update(TCollectionItem* item) override;

 private:
  bool FIgnoreInvalidRules = false;
};

}  // namespace vex
