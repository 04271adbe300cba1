/*
 * Field definitions hold the layout of fields, and CreateField turns one into a live field
 * attached to a dataset or to a parent object field. The setters here report through Changed, and
 * the collection's Update(Item) clears the flag that says the definitions match the data; the
 * parameterless Update then asks the dataset for them again. Definitions form a tree, since one
 * may own a child collection that takes its parent and dataset from that definition when it is
 * constructed.
 */
#include "FieldDefs.h"

#include "DataSet.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

// ---- TFieldDef ---------------------------------------------------------

TFieldDef::TFieldDef(TCollection* Collection) : TCollectionItem(Collection) {}

TFieldDef::~TFieldDef() = default;

void TFieldDef::SetName(const std::string& Value) {
  FName = Value;
  Changed(false);
}
void TFieldDef::SetDataType(TFieldType Value) {
  FDataType = Value;
  Changed(false);
}
void TFieldDef::SetSize(int Value) {
  FSize = Value;
  Changed(false);
}
void TFieldDef::SetPrecision(int Value) {
  FPrecision = Value;
  Changed(false);
}
void TFieldDef::SetAttributes(unsigned Value) {
  FAttributes = Value;
  Changed(false);
}
void TFieldDef::SetRequired(bool Value) {
  SetAttributes(Value ? FAttributes | faRequired : FAttributes & ~faRequired);
}

// Child collections take their dataset from this definition at creation, so the definition should
// already sit in its collection. Callers that only want to know whether children exist use
// HasChildDefs, which allocates nothing.
TFieldDefs& TFieldDef::ChildDefs() {
  if (!FChildDefs) FChildDefs = std::make_unique<TFieldDefs>(this);
  return *FChildDefs;
}

bool TFieldDef::HasChildDefs() const { return FChildDefs && FChildDefs->Count() > 0; }

TFieldDefs* TFieldDef::FieldDefs() const { return static_cast<TFieldDefs*>(Collection()); }

TFieldDef* TFieldDef::ParentDef() const {
  TFieldDefs* defs = FieldDefs();
  return defs ? defs->ParentDef() : nullptr;
}

TDataSet* TFieldDef::DataSet() const {
  TFieldDefs* defs = FieldDefs();
  return defs ? defs->DataSet() : nullptr;
}

// The dataset has the first say, so it can substitute its own classes; a definition without a
// dataset falls back to the default for its type.
TFieldClass TFieldDef::FieldClass() const {
  TDataSet* dataSet = DataSet();
  return dataSet ? dataSet->ResolveFieldDefClass(this) : DefaultFieldClass(FDataType);
}

TField* TFieldDef::CreateField(TComponent* Owner, TObjectField* ParentField,
                               const std::string& FieldName, bool CreateChildren) {
  // Name, type and size are set while the field is still detached, because SetFieldName and
  // SetSize demand an inactive dataset once one is attached.
  TFieldClass fieldClass = FieldClass();
  if (!fieldClass)
    throw EDatabaseError(Format("Field '%s' is of an unknown type", FName), DataSet());
  // Holds the field until it is attached, so an exception from a setter destroys it instead of
  // leaking it.
  std::unique_ptr<TComponent> made = fieldClass->Create(Owner);
  auto* field = static_cast<TField*>(made.get());
  field->SetFieldName(FieldName.empty() ? FName : FieldName);
  field->FDataType = FDataType;  // the class serves several types (ftFixedChar, ...)
  field->SetRequired(Required());
  // An ftBCD size is applied only in the TBCDField branch below.
  if (FDataType != ftBCD) field->SetSize(FSize);
  if (FAttributes & faReadonly) field->SetReadOnly(true);
  if (auto* string = dynamic_cast<TStringField*>(field))
    string->SetFixedChar((FAttributes & faFixed) || FDataType == ftFixedChar ||
                         FDataType == ftFixedWideChar);
  if (auto* bcd = dynamic_cast<TBCDField*>(field)) {
    bcd->SetSize(FSize);
    // Precision 0 means unspecified and leaves the field class's own default in place.
    if (FPrecision) bcd->SetPrecision(FPrecision);
  } else if (auto* fmtBcd = dynamic_cast<TFMTBCDField*>(field)) {
    if (FPrecision) fmtBcd->SetPrecision(FPrecision);
  } else if (auto* number = dynamic_cast<TFloatField*>(field)) {
    if (FPrecision) number->SetPrecision(FPrecision);
  }
  if (ParentField)
    field->SetParentField(ParentField);
  else
    field->SetDataSet(DataSet());
  made.release();
  // Children follow the attachment because SetParentField copies the parent's dataset. They pass
  // no name, so each uses its definition's, and the default CreateChildren carries the recursion
  // down the tree.
  if (CreateChildren && HasChildDefs())
    if (auto* object = dynamic_cast<TObjectField*>(field))
      for (int i = 0; i < FChildDefs->Count(); ++i)
        FChildDefs->Items(i)->CreateField(Owner, object);
  return field;
}

void TFieldDef::Assign(const TPersistent* Source) {
  auto* source = dynamic_cast<const TFieldDef*>(Source);
  if (!source) {
    TCollectionItem::Assign(Source);
    return;
  }
  FName = source->FName;
  FDataType = source->FDataType;
  FSize = source->FSize;
  FPrecision = source->FPrecision;
  FAttributes = source->FAttributes;
  // Copies the raw number, so a 0 still means position and follows the index in the new
  // collection.
  FFieldNo = source->FFieldNo;
  FInternalCalcField = source->FInternalCalcField;
  if (source->HasChildDefs())
    ChildDefs().Assign(source->FChildDefs.get());
  else if (FChildDefs)
    FChildDefs->Clear();
  Changed(false);
}

// ---- TFieldDefs --------------------------------------------------------

TFieldDefs::TFieldDefs(TPersistent* AOwner) : TOwnedCollection(AOwner, &TFieldDef::StaticClass()) {
  if (auto* parent = dynamic_cast<TFieldDef*>(AOwner)) {
    FParentDef = parent;
    FDataSet = parent->DataSet();
  } else {
    FDataSet = dynamic_cast<TDataSet*>(AOwner);
  }
}

TFieldDef* TFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size, bool Required) {
  // Both checks precede the insertion, so a rejected name leaves the collection untouched. "Id" is
  // refused when "ID" exists, as IndexOf ignores case.
  if (Name.empty()) throw EDatabaseError("Field name missing", FDataSet);
  if (IndexOf(Name) >= 0) throw EDatabaseError(Format("Duplicate field name '%s'", Name), FDataSet);
  BeginUpdate();
  TFieldDef* def = AddFieldDef();
  def->SetName(Name);
  def->SetDataType(DataType);
  def->SetSize(Size);
  def->SetRequired(Required);
  EndUpdate();
  return def;
}

int TFieldDefs::IndexOf(const std::string& Name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), Name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(const std::string& Name) const {
  int index = IndexOf(Name);
  return index < 0 ? nullptr : Items(index);
}

TFieldDef* TFieldDefs::FieldDefByName(const std::string& Name) const {
  TFieldDef* def = Find(Name);
  if (!def) throw EDatabaseError(Format("Field '%s' not found", Name), FDataSet);
  return def;
}

void TFieldDefs::Update() {
  if (FDataSet && !FUpdated) FDataSet->InitFieldDefs();
}

// Any reported change clears the flag, including those made while definitions are being filled in,
// so SetUpdated(true) has to come after the last one.
void TFieldDefs::Update(TCollectionItem* Item) {
  TOwnedCollection::Update(Item);
  FUpdated = false;
}

}  // namespace vex
