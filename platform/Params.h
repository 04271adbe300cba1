// TParam: one named parameter of a statement (name, direction, data type,
// a variant value with its Bound flag, size, precision); TParams: the
// collection of a command's or dataset's parameters. A parameter that was
// never given a value, or was cleared, is null.
//
// Streaming: an owner publishes its TParams as a collection property (for
// example "ParamData"); each item writes Name, DataType (by its name, for
// the codes of the framework's enumeration only: a descendant streams the
// library's own codes from 52 on through DefineProperties), ParamType,
// Size, Precision and NumericScale when set, and its Value while Bound.
// Owned by the collection; used by one thread.
#pragma once

#include <functional>
#include <string>

#include "Collections.h"
#include "FieldTypes.h"
#include "Fields.h"
#include "Variants.h"

namespace vex {

class TParams;
class TReader;
class TWriter;

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam : public TCollectionItem {
  VEX_CLASS(TParam, TCollectionItem)

 public:
  explicit TParam(TCollection* Collection);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  std::string DisplayName() const override { return FName.empty() ? ClassName() : FName; }
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType Value) { FParamType = Value; }
  TFieldType DataType() const { return FDataType; }
  virtual void SetDataType(TFieldType Value);
  // A size of its own (characters or bytes; 0: not set).
  int Size() const { return FSize; }
  void SetSize(int Value) { FSize = Value; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int Value) { FPrecision = Value; }
  int NumericScale() const { return FNumericScale; }
  void SetNumericScale(int Value) { FNumericScale = Value; }
  // Set by every assignment of a value.
  bool Bound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }
  TParams* Params() const;

  // The value; writing it sets Bound, and a parameter without a data type
  // takes the type of the variant's kind.
  virtual Variant Value() const { return FData; }
  virtual void SetValue(const Variant& Value);
  virtual bool IsNull() const { return FData.IsClear(); }
  // True while the change being announced is of the value (and a type taken
  // from it) alone: the name stands, and so does what a collection knows of
  // its names.
  bool ChangingValueOnly() const { return FChangingValueOnly; }
  // Null again (the data type stays).
  virtual void Clear();
  std::string Text() const { return AsString(); }
  virtual void SetText(const std::string& Value);

  // Typed access: each setter sets the data type and the value; each getter
  // converts the value (Null reads as 0, False or "").
  std::string AsString() const;
  void SetAsString(const std::string& Value);
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& Value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t Value);
  void SetAsSmallInt(int16_t Value);
  void SetAsWord(uint16_t Value);
  void SetAsShortInt(int8_t Value);
  void SetAsByte(uint8_t Value);
  uint32_t AsLongWord() const;
  void SetAsLongWord(uint32_t Value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t Value);
  double AsFloat() const;
  void SetAsFloat(double Value);
  float AsSingle() const;
  void SetAsSingle(float Value);
  Currency AsCurrency() const;
  void SetAsCurrency(Currency Value);
  TBcd AsBCD() const;
  void SetAsBCD(Currency Value);
  TBcd AsFMTBCD() const;
  void SetAsFMTBCD(const TBcd& Value);
  bool AsBoolean() const;
  void SetAsBoolean(bool Value);
  TDateTime AsDateTime() const;
  void SetAsDate(TDateTime Value);
  void SetAsTime(TDateTime Value);
  void SetAsDateTime(TDateTime Value);
  TSQLTimeStamp AsSQLTimeStamp() const;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& Value);
  TSQLTimeStampOffset AsSQLTimeStampOffset() const;
  void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& Value);
  TBytes AsBytes() const;
  void SetAsBytes(const TBytes& Value);
  void SetAsBlob(const TBytes& Value);
  void SetAsMemo(const std::string& Value);

  // Copies a parameter (type, value, name; the direction only while this
  // one has none), a field (AssignField) or a string list (AsMemo).
  void Assign(const TPersistent* Source) override;
  // A field takes the value.
  void AssignTo(TPersistent* Dest) const override;
  // The field's type (fixed-length strings as ftFixedChar/ftFixedWideChar,
  // memos of 256 or more characters as strings) and Value (Null clears).
  void AssignFieldValue(const TField* Field, const Variant& Value);
  // AssignFieldValue with the field's value; the name becomes the field's.
  void AssignField(const TField* Field);
  // The whole stream, from its start, as the value of a blob type
  // (ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftOraBlob, ftOraClob, ftWideMemo;
  // other types raise "Data type is not supported").
  void LoadFromStream(TStream& Stream, TFieldType BlobType);

  void GetPropertyList(TPropertyList& list) const override;
  void DefineProperties(TFiler& Filer) override;

 protected:
  // The value held by the parameter itself, for descendants.
  Variant& Data() { return FData; }
  const Variant& Data() const { return FData; }
  void SetDataTypeValue(TFieldType Value) { FDataType = Value; }
  // What TParam::SetValue does, taking the value over instead of copying it.
  void StoreValue(Variant&& Value);
  // Changed(false) announced as a change of the value alone.
  void ValueChanged();

 private:
  void ReadValue(TReader& Reader);
  void WriteValue(TWriter& Writer) const;

  std::string FName;
  TParamType FParamType = ptUnknown;
  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FPrecision = 0;
  int FNumericScale = 0;
  bool FBound = false;
  bool FChangingValueOnly = false;
  Variant FData;
};

// The data type of a variant's kind (ftUnknown for kinds without one).
TFieldType VarTypeToFieldType(TVarType VarType);

class TParams : public TOwnedCollection {
  VEX_CLASS(TParams, TOwnedCollection)

 public:
  explicit TParams(TPersistent* AOwner = nullptr,
                   TCollectionItemClass ItemClass = &TParam::StaticClass());

  TParam* Items(int Index) const { return static_cast<TParam*>(TCollection::Items(Index)); }
  TParam* operator[](int Index) const { return Items(Index); }
  TParam* AddParam() { return Add<TParam>(); }
  using TCollection::Add;
  // A new parameter of that type, name and direction.
  virtual TParam* CreateParam(TFieldType FldType, const std::string& ParamName,
                              TParamType ParamType);
  // By name, ignoring case; nullptr when absent.
  TParam* FindParam(const std::string& Value) const;
  // Raises EDatabaseError "Parameter '%s' not found".
  TParam* ParamByName(const std::string& Value) const;
  // Each parameter of Value that has a namesake here gives it its value.
  void AssignValues(const TParams& Value);
  // Values of ';'-separated parameters: one value or a variant array.
  Variant ParamValues(const std::string& ParamNames) const;
  void SetParamValues(const std::string& ParamNames, const Variant& Values);

  // Called after every change (Item: the changed parameter, or null for
  // all); the owner hears of it through OnUpdate.
  void Update(TCollectionItem* Item) override;
  const std::function<void(TCollectionItem*)>& OnUpdate() const { return FOnUpdate; }
  void SetOnUpdate(std::function<void(TCollectionItem*)> Value) { FOnUpdate = std::move(Value); }

 private:
  std::function<void(TCollectionItem*)> FOnUpdate;
};

}  // namespace vex
