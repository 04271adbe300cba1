// Fields of a dataset: TField and its descendants, one class per kind of
// value, and TFields, the list of a dataset's (or an object field's) fields.
//
// A field reads and writes its value through its dataset: GetData/SetData
// move the value in native form (the form the dataset stores) or in the
// field's own working form (NativeFormat false: date-time doubles for dates
// and times, currency for BCD); the dataset converts between the two
// (TDataSet::ConvertNativeValue). The typed accessors (AsInteger, AsString,
// ...) convert from and to the working form; a conversion a class does not
// offer raises EDatabaseError "Cannot access field '%s' as type %s".
//
// Native buffers by field type:
//   ftString, ftFixedChar, ftGuid    ANSI bytes, zero-terminated (Size + 1)
//   ftWideString, ftFixedWideChar    UTF-16, zero-terminated (2 x Size + 2)
//   ftShortint, ftByte               1 byte
//   ftSmallint, ftWord, ftBoolean    2 bytes (Boolean: 0 or 1)
//   ftInteger, ftAutoInc, ftLongWord 4 bytes
//   ftLargeint                       8 bytes
//   ftSingle                         4 bytes;  ftFloat, ftCurrency: 8-byte double
//   ftExtended                       10 bytes, the x87 extended form
//   ftBCD                            TBcd (34); working form: Currency (8)
//   ftFMTBcd                         TBcd (34)
//   ftDate                           int32 day number (0001-01-01 = 1)
//   ftTime                           int32 milliseconds of the day
//   ftDateTime                       double, milliseconds since 0001-01-01 00:00
//   ftTimeStamp                      TSQLTimeStamp (16)
//   ftBytes                          Size bytes
//   ftVarBytes                       16-bit length, then up to Size bytes
//   ftVariant                        a constructed Variant object
// The working form of ftDate, ftTime and ftDateTime is the date-time double.
// Blob fields hold no buffer: their value goes through the dataset's blob
// stream (TDataSet::CreateBlobStream).
//
// Ownership: a field belongs to its owner component (the dataset for
// automatic fields, a form or data module for persistent ones); its dataset
// lists it without owning it, and a field leaves the list when freed.
// Used by one thread.
//
// Implementation files: Fields.cpp (TField, TFields), Fields_Types.cpp (the
// value classes and the class per field type).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Components.h"
#include "FMTBcd.h"
#include "FieldTypes.h"
#include "SqlTimSt.h"
#include "Streams.h"
#include "Variants.h"

namespace vex {

class TDataSet;
class TField;
class TFieldDef;
class TObjectField;

using TBytes = std::vector<uint8_t>;

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// Provider flags (a set of bits).
constexpr unsigned pfInUpdate = 0x01;
constexpr unsigned pfInWhere = 0x02;
constexpr unsigned pfInKey = 0x04;
constexpr unsigned pfHidden = 0x08;
constexpr unsigned pfRefreshOnInsert = 0x10;
constexpr unsigned pfRefreshOnUpdate = 0x20;

enum TAutoRefreshFlag { arNone, arAutoInc, arDefault };

using TFieldNotifyEvent = std::function<void(TField* Sender)>;
using TFieldGetTextEvent = std::function<void(TField* Sender, std::string& Text, bool DisplayText)>;
using TFieldSetTextEvent = std::function<void(TField* Sender, const std::string& Text)>;

// The list of the fields of a dataset or of an object field, in order.
class TFields {
 public:
  explicit TFields(TDataSet* ADataSet) : FDataSet(ADataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  int Count() const { return static_cast<int>(FList.size()); }
  TField* Fields(int Index) const;
  TField* operator[](int Index) const { return Fields(Index); }
  int IndexOf(const TField* Field) const;
  // By name, ignoring case; nullptr when absent.
  TField* FindField(const std::string& FieldName) const;
  // Raises EDatabaseError "Field '%s' not found".
  TField* FieldByName(const std::string& FieldName) const;
  // Raises "Field '%s' not found" for the first ';'-separated name missing.
  void CheckFieldNames(const std::string& FieldNames) const;
  void Add(TField* Field);
  void Remove(TField* Field);
  void Clear() { FList.clear(); }
  // Moves a field to another place in the list.
  void SetFieldIndex(TField* Field, int Value);

 private:
  TDataSet* FDataSet;
  std::vector<TField*> FList;
};

// The next ';'-separated name of a field list from Pos (0-based) on, without
// blanks around it; Pos moves past the separator.
std::string ExtractFieldName(const std::string& Fields, size_t& Pos);

class TField : public TComponent {
  VEX_CLASS(TField, TComponent)

 public:
  explicit TField(TComponent* AOwner);
  ~TField() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Adds the field to the dataset's fields (removes it from the previous
  // one's). Raises "Cannot perform this operation on an open dataset" while
  // either dataset is open.
  void SetDataSet(TDataSet* Value);
  TObjectField* ParentField() const { return FParentField; }
  void SetParentField(TObjectField* Value);

  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& Value);
  // The name with the parent fields' names, joined by ".".
  std::string FullName() const;
  // The field definition's number; 0 until bound, -1 for calculated fields.
  int FieldNo() const { return FFieldNo; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value);
  TFieldType DataType() const { return FDataType; }
  // Position among its dataset's (or parent's) fields.
  int Index() const;
  void SetIndex(int Value);

  // Characters of a string field, digits of a BCD field, bytes of a bytes
  // field, 0 for fixed-size values.
  int Size() const { return FSize; }
  virtual void SetSize(int Value);
  // Bytes of the native buffer.
  virtual int DataSize() const;
  // Offset of the field in the calculated-field area (calculated and lookup
  // fields): a presence byte, then the value.
  int Offset() const { return FOffset; }

  bool Calculated() const { return FFieldKind == fkCalculated; }
  bool Lookup() const { return FFieldKind == fkLookup; }
  bool IsBlob() const;
  virtual bool IsBlobField() const { return false; }

  std::string DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::string& Value) { FDisplayLabel = Value; }
  // The label, or the name when no label is set.
  std::string DisplayName() const { return DisplayLabel(); }
  const std::string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::string& Value) { FDisplayFormat = Value; }
  const std::string& EditMask() const { return FEditMask; }
  void SetEditMask(const std::string& Value) { FEditMask = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  const std::string& DefaultExpression() const { return FDefaultExpression; }
  void SetDefaultExpression(const std::string& Value) { FDefaultExpression = Value; }
  const std::string& CustomConstraint() const { return FCustomConstraint; }
  void SetCustomConstraint(const std::string& Value) { FCustomConstraint = Value; }
  const std::string& ConstraintErrorMessage() const { return FConstraintErrorMessage; }
  void SetConstraintErrorMessage(const std::string& Value) { FConstraintErrorMessage = Value; }
  const std::string& ImportedConstraint() const { return FImportedConstraint; }
  void SetImportedConstraint(const std::string& Value) { FImportedConstraint = Value; }
  const std::string& Origin() const { return FOrigin; }
  void SetOrigin(const std::string& Value) { FOrigin = Value; }
  unsigned ProviderFlags() const { return FProviderFlags; }
  void SetProviderFlags(unsigned Value) { FProviderFlags = Value; }
  TAutoRefreshFlag AutoGenerateValue() const { return FAutoGenerateValue; }
  void SetAutoGenerateValue(TAutoRefreshFlag Value) { FAutoGenerateValue = Value; }

  // Lookup fields: the value is LookupResultField of the record of
  // LookupDataSet whose LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* Value);
  const std::string& LookupKeyFields() const { return FLookupKeyFields; }
  void SetLookupKeyFields(const std::string& Value) { FLookupKeyFields = Value; }
  const std::string& LookupResultField() const { return FLookupResultField; }
  void SetLookupResultField(const std::string& Value) { FLookupResultField = Value; }
  const std::string& KeyFields() const { return FKeyFields; }
  void SetKeyFields(const std::string& Value) { FKeyFields = Value; }

  const TFieldNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TFieldNotifyEvent Value) { FOnChange = std::move(Value); }
  const TFieldNotifyEvent& OnValidate() const { return FOnValidate; }
  void SetOnValidate(TFieldNotifyEvent Value) { FOnValidate = std::move(Value); }
  const TFieldGetTextEvent& OnGetText() const { return FOnGetText; }
  void SetOnGetText(TFieldGetTextEvent Value) { FOnGetText = std::move(Value); }
  const TFieldSetTextEvent& OnSetText() const { return FOnSetText; }
  void SetOnSetText(TFieldSetTextEvent Value) { FOnSetText = std::move(Value); }

  // ---- Data ----
  // The value into Buffer (nullptr: only the null test); false when null.
  // Raises "Field '%s' has no dataset" without a dataset.
  bool GetData(void* Buffer, bool NativeFormat = true) const;
  // Writes the value (nullptr: null).
  void SetData(const void* Buffer, bool NativeFormat = true);
  bool IsNull() const;
  virtual void Clear() { SetData(nullptr); }
  // Runs OnValidate with the value about to be written (the dataset calls it
  // before it stores a value); the value is readable through the field's
  // accessors meanwhile.
  void Validate(const void* Buffer);
  // Asks the dataset's controls to focus the field's control.
  void FocusControl();
  // The dataset tells the field its value changed (runs OnChange).
  void Change();

  // ---- Typed access ----
  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& Value) { SetAsStringValue(Value); }
  std::u16string AsWideString() const { return GetAsWideString(); }
  void SetAsWideString(const std::u16string& Value) { SetAsWideStringValue(Value); }
  AnsiString AsAnsiString() const { return GetAsAnsiString(); }
  void SetAsAnsiString(const AnsiString& Value) { SetAsAnsiStringValue(Value); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t Value) { SetAsIntegerValue(Value); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t Value) { SetAsLargeIntValue(Value); }
  uint32_t AsLongWord() const { return GetAsLongWord(); }
  void SetAsLongWord(uint32_t Value) { SetAsLongWordValue(Value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double Value) { SetAsFloatValue(Value); }
  float AsSingle() const { return GetAsSingle(); }
  void SetAsSingle(float Value) { SetAsSingleValue(Value); }
  long double AsExtended() const { return GetAsExtended(); }
  void SetAsExtended(long double Value) { SetAsExtendedValue(Value); }
  Currency AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(Currency Value) { SetAsCurrencyValue(Value); }
  TBcd AsBCD() const { return GetAsBCD(); }
  void SetAsBCD(const TBcd& Value) { SetAsBCDValue(Value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool Value) { SetAsBooleanValue(Value); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime Value) { SetAsDateTimeValue(Value); }
  TSQLTimeStamp AsSQLTimeStamp() const { return GetAsSQLTimeStamp(); }
  void SetAsSQLTimeStamp(const TSQLTimeStamp& Value) { SetAsSQLTimeStampValue(Value); }
  TSQLTimeStampOffset AsSQLTimeStampOffset() const { return GetAsSQLTimeStampOffset(); }
  void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& Value) {
    SetAsSQLTimeStampOffsetValue(Value);
  }
  TBytes AsBytes() const { return GetAsBytes(); }
  void SetAsBytes(const TBytes& Value) { SetAsBytesValue(Value); }
  Variant AsVariant() const { return GetAsVariant(); }
  void SetAsVariant(const Variant& Value) { SetValue(Value); }
  // The value as a variant: Null when null. Writing Null (or a null
  // variant of any kind) clears the field before any class's own
  // conversion runs.
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& Value);

  // The value as the user edits it (Text) or sees it (DisplayText, which
  // applies DisplayFormat); OnGetText replaces both, OnSetText replaces
  // writing Text.
  std::string Text() const;
  void SetText(const std::string& Value);
  std::string DisplayText() const;

  // Values in the other states of the dataset (old values while editing,
  // new and present values while applying updates).
  Variant OldValue() const;
  Variant NewValue() const;
  void SetNewValue(const Variant& Value);
  Variant CurValue() const;

  // Copies a field's value or a parameter's value (through AssignTo).
  void Assign(const TPersistent* Source) override;
  // Assigns a value by its variant kind.
  void AssignValue(const Variant& Value) { SetValue(Value); }

 protected:
  friend class TDataSet;
  friend class TFields;
  friend class TObjectField;
  friend class TFieldDef;

  void SetDataType(TFieldType Value) { FDataType = Value; }
  void SetFieldNo(int Value) { FFieldNo = Value; }
  void SetOffset(int Value) { FOffset = Value; }
  // The dataset's calculated-area offset and the binding of a lookup field.
  virtual void Bind(bool Binding);

  // The class's conversions; the base raises the access error.
  virtual std::string GetAsString() const;
  virtual void SetAsStringValue(const std::string& Value);
  virtual std::u16string GetAsWideString() const;
  virtual void SetAsWideStringValue(const std::u16string& Value);
  virtual AnsiString GetAsAnsiString() const;
  virtual void SetAsAnsiStringValue(const AnsiString& Value);
  virtual int32_t GetAsInteger() const;
  virtual void SetAsIntegerValue(int32_t Value);
  virtual int64_t GetAsLargeInt() const;
  virtual void SetAsLargeIntValue(int64_t Value);
  virtual uint32_t GetAsLongWord() const;
  virtual void SetAsLongWordValue(uint32_t Value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatValue(double Value);
  virtual float GetAsSingle() const;
  virtual void SetAsSingleValue(float Value);
  virtual long double GetAsExtended() const;
  virtual void SetAsExtendedValue(long double Value);
  virtual Currency GetAsCurrency() const;
  virtual void SetAsCurrencyValue(Currency Value);
  virtual TBcd GetAsBCD() const;
  virtual void SetAsBCDValue(const TBcd& Value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanValue(bool Value);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTimeValue(TDateTime Value);
  virtual TSQLTimeStamp GetAsSQLTimeStamp() const;
  virtual void SetAsSQLTimeStampValue(const TSQLTimeStamp& Value);
  virtual TSQLTimeStampOffset GetAsSQLTimeStampOffset() const;
  virtual void SetAsSQLTimeStampOffsetValue(const TSQLTimeStampOffset& Value);
  virtual TBytes GetAsBytes() const;
  virtual void SetAsBytesValue(const TBytes& Value);
  virtual Variant GetAsVariant() const;
  // A value that is not null (SetValue has cleared the field for Null).
  virtual void SetVarValue(const Variant& Value);
  // Text (DisplayText false) or display text of the value.
  virtual void GetText(std::string& Text, bool DisplayText) const;
  virtual void SetTextValue(const std::string& Value) { SetAsStringValue(Value); }

  [[noreturn]] void AccessError(const char* TypeName) const;
  [[noreturn]] void RangeError(const std::string& Value, const std::string& Min,
                               const std::string& Max) const;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  TFieldType FDataType = ftUnknown;

 private:
  TDataSet* FDataSet = nullptr;
  TObjectField* FParentField = nullptr;
  std::string FFieldName;
  int FFieldNo = 0;
  TFieldKind FFieldKind = fkData;
  int FSize = 0;
  int FOffset = 0;
  std::string FDisplayLabel, FDisplayFormat, FEditMask;
  bool FReadOnly = false;
  bool FRequired = false;
  bool FVisible = true;
  std::string FDefaultExpression, FCustomConstraint, FConstraintErrorMessage;
  std::string FImportedConstraint, FOrigin;
  unsigned FProviderFlags = pfInUpdate | pfInWhere;
  TAutoRefreshFlag FAutoGenerateValue = arNone;
  TDataSet* FLookupDataSet = nullptr;
  std::string FLookupKeyFields, FLookupResultField, FKeyFields;
  TFieldNotifyEvent FOnChange, FOnValidate;
  TFieldGetTextEvent FOnGetText;
  TFieldSetTextEvent FOnSetText;
  // While OnValidate runs: the value being validated.
  const void* FValidateBuffer = nullptr;
  bool FValidating = false;
};

using TFieldClass = const TField::TMetaclassType*;

// ---- Strings ----

class TStringField : public TField {
  VEX_CLASS(TStringField, TField)
 public:
  explicit TStringField(TComponent* AOwner);
  int DataSize() const override {
    return FWideSlotSize > 0 ? (std::max(Size(), FWideSlotSize) + 1) * 2 : Size() + 1;
  }
  // A string field bound over a wide string definition (a provider's text
  // column is wide, the program defined a TStringField) reads and writes its
  // value through the UTF-16 slot: AsString and AsWideString keep every
  // letter, AsAnsiString gives the process ANSI code page's bytes. Units is
  // the definition's size in characters; 0 binds to an ANSI slot.
  void SetWideSlot(int Units) { FWideSlotSize = std::max(Units, 0); }
  bool WideSlot() const { return FWideSlotSize > 0; }
  bool FixedChar() const { return FFixedChar; }
  void SetFixedChar(bool Value) { FFixedChar = Value; }
  // Trailing blanks of a fixed-length value are cut when read (default on).
  bool Transliterate() const { return FTransliterate; }
  void SetTransliterate(bool Value) { FTransliterate = Value; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  std::u16string GetAsWideString() const override;
  void SetAsWideStringValue(const std::u16string& Value) override;
  AnsiString GetAsAnsiString() const override;
  void SetAsAnsiStringValue(const AnsiString& Value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t Value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool Value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;
  // The stored ANSI bytes; false when null.
  bool GetValue(AnsiString& Value) const;
  // The stored UTF-16 text of a wide slot (of a TWideStringField, or of a
  // string field over a wide definition); false when null.
  bool GetWideValue(std::u16string& Value) const;
  void SetWideValue(const std::u16string& Value);

 protected:
  // GetWideValue into Room, of DataSize() / 2 + 1 units: the text's length,
  // or -1 when null.
  ptrdiff_t ReadWideValue(char16_t* Room) const;

 private:
  bool FFixedChar = false;
  bool FTransliterate = true;
  // 0: the slot holds ANSI bytes; else the wide definition's characters.
  int FWideSlotSize = 0;
};

class TWideStringField : public TStringField {
  VEX_CLASS(TWideStringField, TStringField)
 public:
  explicit TWideStringField(TComponent* AOwner);
  int DataSize() const override { return (Size() + 1) * 2; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  std::u16string GetAsWideString() const override;
  void SetAsWideStringValue(const std::u16string& Value) override;
  AnsiString GetAsAnsiString() const override;
  void SetAsAnsiStringValue(const AnsiString& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
};

class TGuidField : public TStringField {
  VEX_CLASS(TGuidField, TStringField)
 public:
  explicit TGuidField(TComponent* AOwner);
};

// ---- Numbers ----

class TNumericField : public TField {
  VEX_CLASS(TNumericField, TField)
 public:
  explicit TNumericField(TComponent* AOwner);
  // The format of the value in edits (the display format when empty).
  const std::string& EditFormat() const { return FEditFormat; }
  void SetEditFormat(const std::string& Value) { FEditFormat = Value; }

 private:
  std::string FEditFormat;
};

// Integer fields: ftInteger (4 bytes), ftSmallint and ftWord (2),
// ftShortint and ftByte (1), ftLongWord (4, unsigned), ftAutoInc (4).
// MinValue and MaxValue, both 0 by default, bound the values written (no
// bound while both are 0); the type's own range always applies.
class TIntegerField : public TNumericField {
  VEX_CLASS(TIntegerField, TNumericField)
 public:
  explicit TIntegerField(TComponent* AOwner);
  int DataSize() const override;
  int64_t MinValue() const { return FMinValue; }
  void SetMinValue(int64_t Value) { FMinValue = Value; }
  int64_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int64_t Value) { FMaxValue = Value; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t Value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t Value) override;
  uint32_t GetAsLongWord() const override;
  void SetAsLongWordValue(uint32_t Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;
  bool GetValue(int64_t& Value) const;
  void StoreValue(int64_t Value);
  // The range of the native type.
  void TypeRange(int64_t& Min, int64_t& Max) const;

 private:
  int64_t FMinValue = 0;
  int64_t FMaxValue = 0;
};

class TSmallintField : public TIntegerField {
  VEX_CLASS(TSmallintField, TIntegerField)
 public:
  explicit TSmallintField(TComponent* AOwner);
};
class TShortintField : public TIntegerField {
  VEX_CLASS(TShortintField, TIntegerField)
 public:
  explicit TShortintField(TComponent* AOwner);
};
class TByteField : public TIntegerField {
  VEX_CLASS(TByteField, TIntegerField)
 public:
  explicit TByteField(TComponent* AOwner);
};
class TWordField : public TIntegerField {
  VEX_CLASS(TWordField, TIntegerField)
 public:
  explicit TWordField(TComponent* AOwner);
};
class TLongWordField : public TIntegerField {
  VEX_CLASS(TLongWordField, TIntegerField)
 public:
  explicit TLongWordField(TComponent* AOwner);
};
class TAutoIncField : public TIntegerField {
  VEX_CLASS(TAutoIncField, TIntegerField)
 public:
  explicit TAutoIncField(TComponent* AOwner);
};

class TLargeintField : public TNumericField {
  VEX_CLASS(TLargeintField, TNumericField)
 public:
  explicit TLargeintField(TComponent* AOwner);
  int DataSize() const override { return 8; }
  int64_t MinValue() const { return FMinValue; }
  void SetMinValue(int64_t Value) { FMinValue = Value; }
  int64_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int64_t Value) { FMaxValue = Value; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t Value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;
  bool GetValue(int64_t& Value) const;

 private:
  int64_t FMinValue = 0;
  int64_t FMaxValue = 0;
};

// Float fields: ftFloat (8-byte double), ftCurrency (the same, shown as
// money), ftSingle (4 bytes), ftExtended (10 bytes). Precision (default 15)
// is the digits of the text form.
class TFloatField : public TNumericField {
  VEX_CLASS(TFloatField, TNumericField)
 public:
  explicit TFloatField(TComponent* AOwner);
  int DataSize() const override;
  int Precision() const { return FPrecision; }
  void SetPrecision(int Value);
  double MinValue() const { return FMinValue; }
  void SetMinValue(double Value) { FMinValue = Value; }
  double MaxValue() const { return FMaxValue; }
  void SetMaxValue(double Value) { FMaxValue = Value; }
  bool IsCurrency() const { return FCurrency; }
  void SetCurrency(bool Value) { FCurrency = Value; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t Value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  float GetAsSingle() const override;
  void SetAsSingleValue(float Value) override;
  long double GetAsExtended() const override;
  void SetAsExtendedValue(long double Value) override;
  Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(Currency Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;
  bool GetValue(long double& Value) const;
  void StoreValue(long double Value);

 private:
  int FPrecision = 15;
  double FMinValue = 0;
  double FMaxValue = 0;
  bool FCurrency = false;
};

class TCurrencyField : public TFloatField {
  VEX_CLASS(TCurrencyField, TFloatField)
 public:
  explicit TCurrencyField(TComponent* AOwner);
};
class TSingleField : public TFloatField {
  VEX_CLASS(TSingleField, TFloatField)
 public:
  explicit TSingleField(TComponent* AOwner);
};
class TExtendedField : public TFloatField {
  VEX_CLASS(TExtendedField, TFloatField)
 public:
  explicit TExtendedField(TComponent* AOwner);
};

// ftBCD: native TBcd, working form Currency. Size is the scale (digits
// after the point), Precision the digits in all.
class TBCDField : public TNumericField {
  VEX_CLASS(TBCDField, TNumericField)
 public:
  explicit TBCDField(TComponent* AOwner);
  int DataSize() const override { return static_cast<int>(sizeof(TBcd)); }
  int Precision() const { return FPrecision; }
  void SetPrecision(int Value) { FPrecision = Value; }
  Currency MinValue() const { return FMinValue; }
  void SetMinValue(Currency Value) { FMinValue = Value; }
  Currency MaxValue() const { return FMaxValue; }
  void SetMaxValue(Currency Value) { FMaxValue = Value; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t Value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(Currency Value) override;
  TBcd GetAsBCD() const override;
  void SetAsBCDValue(const TBcd& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;
  bool GetValue(Currency& Value) const;

 private:
  int FPrecision = 0;
  Currency FMinValue, FMaxValue;
};

// ftFMTBcd: native TBcd.
class TFMTBCDField : public TNumericField {
  VEX_CLASS(TFMTBCDField, TNumericField)
 public:
  explicit TFMTBCDField(TComponent* AOwner);
  int DataSize() const override { return static_cast<int>(sizeof(TBcd)); }
  int Precision() const { return FPrecision; }
  void SetPrecision(int Value) { FPrecision = Value; }
  const std::string& MinValue() const { return FMinValue; }
  void SetMinValue(const std::string& Value) { FMinValue = Value; }
  const std::string& MaxValue() const { return FMaxValue; }
  void SetMaxValue(const std::string& Value) { FMaxValue = Value; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t Value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(Currency Value) override;
  TBcd GetAsBCD() const override;
  void SetAsBCDValue(const TBcd& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;

 private:
  int FPrecision = 0;
  std::string FMinValue, FMaxValue;
};

// ftBoolean: 2 bytes, 0 or 1. DisplayValues "yes;no" give the texts.
class TBooleanField : public TField {
  VEX_CLASS(TBooleanField, TField)
 public:
  explicit TBooleanField(TComponent* AOwner);
  int DataSize() const override { return 2; }
  const std::string& DisplayValues() const { return FDisplayValues; }
  void SetDisplayValues(const std::string& Value);

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool Value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;

 private:
  std::string FDisplayValues;
  std::string FTrueText = "True", FFalseText = "False";
};

// ---- Dates and times (working form: the date-time double) ----

class TDateTimeField : public TField {
  VEX_CLASS(TDateTimeField, TField)
 public:
  explicit TDateTimeField(TComponent* AOwner);
  int DataSize() const override;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime Value) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;
  bool GetValue(TDateTime& Value) const;
};

class TDateField : public TDateTimeField {
  VEX_CLASS(TDateField, TDateTimeField)
 public:
  explicit TDateField(TComponent* AOwner);
};
class TTimeField : public TDateTimeField {
  VEX_CLASS(TTimeField, TDateTimeField)
 public:
  explicit TTimeField(TComponent* AOwner);
};

// ftTimeStamp: native TSQLTimeStamp (16 bytes).
class TSQLTimeStampField : public TField {
  VEX_CLASS(TSQLTimeStampField, TField)
 public:
  explicit TSQLTimeStampField(TComponent* AOwner);
  int DataSize() const override { return static_cast<int>(sizeof(TSQLTimeStamp)); }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime Value) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;
  bool GetValue(TSQLTimeStamp& Value) const;
};

// ---- Bytes ----

class TBinaryField : public TField {
  VEX_CLASS(TBinaryField, TField)
 public:
  explicit TBinaryField(TComponent* AOwner);

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;
};

// ftBytes: Size bytes.
class TBytesField : public TBinaryField {
  VEX_CLASS(TBytesField, TBinaryField)
 public:
  explicit TBytesField(TComponent* AOwner);
  int DataSize() const override { return Size(); }

 protected:
  TBytes GetAsBytes() const override;
  void SetAsBytesValue(const TBytes& Value) override;
};

// ftVarBytes: a 16-bit length, then up to Size bytes.
class TVarBytesField : public TBytesField {
  VEX_CLASS(TVarBytesField, TBytesField)
 public:
  explicit TVarBytesField(TComponent* AOwner);
  int DataSize() const override { return Size() + 2; }

 protected:
  TBytes GetAsBytes() const override;
  void SetAsBytesValue(const TBytes& Value) override;
};

// ---- Blobs: the value goes through the dataset's blob stream ----

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

class TBlobField : public TField {
  VEX_CLASS(TBlobField, TField)
 public:
  explicit TBlobField(TComponent* AOwner);
  int DataSize() const override { return 0; }
  bool IsBlobField() const override { return true; }
  // Set while the value was changed since the record was read.
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  // The number of bytes of the value.
  int64_t BlobSize() const;

  // The whole value into or from a stream (stream persistence).
  void SaveToStream(TStream& Stream) const;
  void LoadFromStream(TStream& Stream);
  void Clear() override;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  AnsiString GetAsAnsiString() const override;
  void SetAsAnsiStringValue(const AnsiString& Value) override;
  std::u16string GetAsWideString() const override;
  void SetAsWideStringValue(const std::u16string& Value) override;
  TBytes GetAsBytes() const override;
  void SetAsBytesValue(const TBytes& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;
  // The raw bytes of the value, and writing them.
  TBytes ReadBytes() const;
  // Replaces the value; no bytes make an empty value, not NULL (Clear makes
  // NULL): a dataset that keeps the two apart keeps them apart.
  void WriteBytes(const void* Data, size_t Size);

 private:
  bool FModified = false;
};

// ftMemo: ANSI text (code-page bytes) in the blob. A memo field bound over a
// wide memo definition (a provider's text column is wide, the program defined
// a TMemoField) reads and writes UTF-16 text through its blob, as a
// TWideMemoField does: AsString keeps every letter, AsAnsiString gives the
// process ANSI code page's bytes.
class TMemoField : public TBlobField {
  VEX_CLASS(TMemoField, TBlobField)
 public:
  explicit TMemoField(TComponent* AOwner);
  void SetWideBlob(bool Value) { FWideBlob = Value; }
  bool WideBlob() const { return FWideBlob; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  AnsiString GetAsAnsiString() const override;
  void SetAsAnsiStringValue(const AnsiString& Value) override;
  std::u16string GetAsWideString() const override;
  void SetAsWideStringValue(const std::u16string& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;

 private:
  bool FWideBlob = false;
};

// ftWideMemo: UTF-16 text in the blob.
class TWideMemoField : public TBlobField {
  VEX_CLASS(TWideMemoField, TBlobField)
 public:
  explicit TWideMemoField(TComponent* AOwner);

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  AnsiString GetAsAnsiString() const override;
  void SetAsAnsiStringValue(const AnsiString& Value) override;
  std::u16string GetAsWideString() const override;
  void SetAsWideStringValue(const std::u16string& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;
};

class TGraphicField : public TBlobField {
  VEX_CLASS(TGraphicField, TBlobField)
 public:
  explicit TGraphicField(TComponent* AOwner);
};

// ftVariant: the native buffer is a constructed Variant.
class TVariantField : public TField {
  VEX_CLASS(TVariantField, TField)
 public:
  explicit TVariantField(TComponent* AOwner);
  int DataSize() const override { return static_cast<int>(sizeof(Variant)); }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& Value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool Value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
};

// ---- Object fields: the value is made of child fields ----

// ftADT and ftArray fields own the list of their child fields (the fields
// themselves belong to the same owner as the object field). ObjectType names
// the database type.
class TObjectField : public TField {
  VEX_CLASS(TObjectField, TField)
 public:
  explicit TObjectField(TComponent* AOwner);
  ~TObjectField() override;
  TFields& Fields() { return *FFields; }
  const TFields& Fields() const { return *FFields; }
  int FieldCount() const { return FFields->Count(); }
  const std::string& ObjectType() const { return FObjectType; }
  void SetObjectType(const std::string& Value) { FObjectType = Value; }
  int DataSize() const override { return 0; }

 protected:
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;

 private:
  std::unique_ptr<TFields> FFields;
  std::string FObjectType;
};

class TADTField : public TObjectField {
  VEX_CLASS(TADTField, TObjectField)
 public:
  explicit TADTField(TComponent* AOwner);
};

class TArrayField : public TObjectField {
  VEX_CLASS(TArrayField, TObjectField)
 public:
  explicit TArrayField(TComponent* AOwner);
};

// ftDataSet: the value is a nested dataset (set by the owning dataset).
class TDataSetField : public TObjectField {
  VEX_CLASS(TDataSetField, TObjectField)
 public:
  explicit TDataSetField(TComponent* AOwner);
  TDataSet* NestedDataSet() const { return FNestedDataSet; }
  void SetNestedDataSet(TDataSet* Value) { FNestedDataSet = Value; }

 private:
  TDataSet* FNestedDataSet = nullptr;
};

// ftReference: a reference to an object of ReferenceTableName.
class TReferenceField : public TObjectField {
  VEX_CLASS(TReferenceField, TObjectField)
 public:
  explicit TReferenceField(TComponent* AOwner);
  const std::string& ReferenceTableName() const { return FReferenceTableName; }
  void SetReferenceTableName(const std::string& Value) { FReferenceTableName = Value; }

 private:
  std::string FReferenceTableName;
};

// The default field class of a field type; nullptr for the types without
// one (ftUnknown, ftCursor, ftInterface, ftIDispatch, ftConnection, ftParams,
// ftStream, ftObject, ftOraTimeStamp, ftOraInterval, ftTimeStampOffset and
// every code outside the enumeration).
TFieldClass DefaultFieldClass(TFieldType FieldType);

// Display name of a field type for messages ("Integer", "String", ...).
std::string FieldTypeName(TFieldType FieldType);

}  // namespace vex
