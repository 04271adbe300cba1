// TFieldDef: the description of one field a dataset can offer (name, type,
// size, precision, attributes, number, child definitions of object and array
// types); TFieldDefs: the collection of a dataset's (or a parent
// definition's) definitions, with the flag that tells whether it matches the
// dataset's data (Updated). A change to the collection clears the flag.
// Owned by the dataset; used by one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Collections.h"
#include "FieldTypes.h"
#include "Fields.h"

namespace vex {

class TDataSet;
class TFieldDefs;

// Field definition attributes (a set of bits).
constexpr unsigned faHiddenCol = 0x01;
constexpr unsigned faReadonly = 0x02;
constexpr unsigned faRequired = 0x04;
constexpr unsigned faLink = 0x08;
// Bit 0x10: the definition stands for an array while the flat list is
// rebuilt (set and cleared by the dataset).
constexpr unsigned faUnNamed = 0x10;
constexpr unsigned faFixed = 0x20;

class TFieldDef : public TCollectionItem {
  VEX_CLASS(TFieldDef, TCollectionItem)

 public:
  explicit TFieldDef(TCollection* Collection);
  ~TFieldDef() override;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  std::string DisplayName() const override { return FName; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value);
  int Size() const { return FSize; }
  void SetSize(int Value);
  int Precision() const { return FPrecision; }
  void SetPrecision(int Value);
  unsigned Attributes() const { return FAttributes; }
  void SetAttributes(unsigned Value);
  bool Required() const { return (FAttributes & faRequired) != 0; }
  void SetRequired(bool Value);
  // 1-based; 0 means the position in the collection + 1.
  int FieldNo() const { return FFieldNo > 0 ? FFieldNo : Index() + 1; }
  void SetFieldNo(int Value) { FFieldNo = Value; }
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool Value) { FInternalCalcField = Value; }

  // Child definitions (object and array types); created on first use.
  TFieldDefs& ChildDefs();
  bool HasChildDefs() const;
  TFieldDef* ParentDef() const;
  TFieldDefs* FieldDefs() const;
  TDataSet* DataSet() const;

  // The field class the dataset chooses for this definition.
  TFieldClass FieldClass() const;
  // Creates the field (and its children) with Owner as its owner, in
  // ParentField's list or in the dataset's fields. Raises EDatabaseError
  // "Field '%s' is of an unknown type" when there is no field class.
  TField* CreateField(TComponent* Owner, TObjectField* ParentField = nullptr,
                      const std::string& FieldName = std::string(), bool CreateChildren = true);

  void Assign(const TPersistent* Source) override;

 private:
  std::string FName;
  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FPrecision = 0;
  unsigned FAttributes = 0;
  int FFieldNo = 0;
  bool FInternalCalcField = false;
  std::unique_ptr<TFieldDefs> FChildDefs;
};

class TFieldDefs : public TOwnedCollection {
  VEX_CLASS(TFieldDefs, TOwnedCollection)

 public:
  // Owner: the dataset, or the parent definition of child definitions.
  explicit TFieldDefs(TPersistent* AOwner);

  TFieldDef* Items(int Index) const { return static_cast<TFieldDef*>(TCollection::Items(Index)); }
  TFieldDef* operator[](int Index) const { return Items(Index); }
  TFieldDef* AddFieldDef() { return Add<TFieldDef>(); }
  TFieldDef* Add(const std::string& Name, TFieldType DataType, int Size = 0, bool Required = false);
  using TCollection::Add;
  // By name, ignoring case; -1 / nullptr when absent.
  int IndexOf(const std::string& Name) const;
  TFieldDef* Find(const std::string& Name) const;
  // Raises EDatabaseError "Field '%s' not found".
  TFieldDef* FieldDefByName(const std::string& Name) const;

  // True while the definitions describe the dataset's data.
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  // Brings the definitions up to date (the dataset's definition step).
  void Update();
  TDataSet* DataSet() const { return FDataSet; }
  TFieldDef* ParentDef() const { return FParentDef; }
  bool HiddenFields() const { return FHiddenFields; }
  void SetHiddenFields(bool Value) { FHiddenFields = Value; }

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  TDataSet* FDataSet = nullptr;
  TFieldDef* FParentDef = nullptr;
  bool FUpdated = false;
  bool FHiddenFields = false;
};

}  // namespace vex
