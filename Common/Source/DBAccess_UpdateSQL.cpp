// TCustomDAUpdateSQL: a dataset's update object, and the dataset's side of
// the link (SetUpdateObject). See DBAccess.h.
#include <algorithm>

#include "DBAccess.h"
#include "Filer.h"
#include "Format.h"

namespace vex {

namespace {

// The statement types with an SQL list and a published sub-object.
constexpr TStatementType kListTypes[] = {stInsert, stUpdate, stDelete, stLock, stRefresh};

// Bounds for the arrays indexed by statement type: 0 and 10 pass, -1 and 11 do not. The getters
// turn a failure into nil, the setters into an assertion.
bool ValidIndex(int Index) { return Index >= 0 && Index < 11; }

// The property names of the published lists and sub-objects, by type.
struct TPublishedType {
  TStatementType Type;
  const char* SQLName;
  const char* ObjectName;
};
constexpr TPublishedType kPublished[] = {
    {stInsert, "InsertSQL", "InsertObject"},    {stUpdate, "ModifySQL", "ModifyObject"},
    {stDelete, "DeleteSQL", "DeleteObject"},    {stLock, "LockSQL", "LockObject"},
    {stRefresh, "RefreshSQL", "RefreshObject"},
};

}  // namespace

TCustomDAUpdateSQL::TCustomDAUpdateSQL(TComponent* Owner) : TComponent(Owner) {
  // Only the types in kListTypes get a list. The other slots stay nil, which GetSQLIndex passes
  // on; accessors such as InsertSQL dereference without a test and so depend on this loop.
  for (TStatementType type : kListTypes) FSQLText[type] = std::make_unique<TStringList>();
  FDesignCreate = ComponentState().Contains(csDesigning);
}

TCustomDAUpdateSQL::~TCustomDAUpdateSQL() {
  Destroying();
  // The dataset is made to forget this object first. SetDataSet then covers a dataset that was set
  // here but does not name this object in return.
  if (FDataSet && FDataSet->UpdateObject() == this) FDataSet->SetUpdateObject(nullptr);
  SetDataSet(nullptr);
  for (TComponent*& component : FUpdateObject)
    if (component) {
      component->RemoveFreeNotification(this);
      component = nullptr;
    }
}

// ---- Lists and sub-objects ----

bool TCustomDAUpdateSQL::IsLinked(const TComponent* Component) const {
  // One component may fill several slots, so its free notification may be withdrawn only when this
  // is false. A nil argument would match an empty slot; callers test for nil first.
  return Component == FDataSet || std::find(std::begin(FUpdateObject), std::end(FUpdateObject),
                                            Component) != std::end(FUpdateObject);
}

TStringList* TCustomDAUpdateSQL::GetSQLIndex(int Index) const {
  return ValidIndex(Index) ? FSQLText[Index].get() : nullptr;
}

void TCustomDAUpdateSQL::SetSQLIndex(int Index, const TStrings& Value) {
  TStringList* list = GetSQLIndex(Index);
  VEX_ASSERT(list != nullptr);
  // Fills the existing list, so pointers handed out by GetSQLIndex stay valid.
  list->Assign(&Value);
}

TComponent* TCustomDAUpdateSQL::GetObjectIndex(int Index) const {
  return ValidIndex(Index) ? FUpdateObject[Index] : nullptr;
}

TClass TCustomDAUpdateSQL::DataSetClass() const { return &TCustomDADataSet::StaticClass(); }
TClass TCustomDAUpdateSQL::SQLClass() const { return &TCustomDASQL::StaticClass(); }

void TCustomDAUpdateSQL::CheckUpdateComponent(TComponent* Component,
                                              TCustomDADataSet* DataSet) const {
  // Nil is accepted, because that is how a slot is cleared.
  if (!Component) return;
  if (!Component->InheritsFrom(SQLClass()) && !Component->InheritsFrom(DataSetClass()))
    throw Exception(Format(SUpdateComponentInvalidType,
                           {DataSetClass()->ClassName(), SQLClass()->ClassName()}));
  // A dataset may not serve as a sub-object of its own update object. With no dataset attached the
  // test cannot match, as Component is not nil here, so SetUpdateObject repeats the check when a
  // dataset arrives.
  if (Component == DataSet) throw Exception(SUpdateComponentCircularReferences);
}

void TCustomDAUpdateSQL::SetObjectIndex(int Index, TComponent* Value) {
  VEX_ASSERT(ValidIndex(Index));
  // Done before the slot changes, so a throw leaves the old component linked.
  CheckUpdateComponent(Value, FDataSet);
  TComponent*& slot = FUpdateObject[Index];
  if (slot == Value) return;
  TComponent* old = slot;
  slot = Value;
  // The slot already holds the new value, so IsLinked sees only the remaining links. If one query
  // is both ModifyObject and DeleteObject, clearing ModifyObject still finds it in the other slot
  // and keeps the notification.
  if (old && !IsLinked(old)) old->RemoveFreeNotification(this);
  if (Value) Value->FreeNotification(this);
}

TStringList* TCustomDAUpdateSQL::GetSQL(TUpdateKind UpdateKind) const {
  return GetSQLIndex(UpdateKindToStatementType(UpdateKind));
}

void TCustomDAUpdateSQL::SetSQL(TUpdateKind UpdateKind, const TStrings& Value) {
  SetSQLIndex(UpdateKindToStatementType(UpdateKind), Value);
}

TStringList& TCustomDAUpdateSQL::InsertSQL() const { return *FSQLText[stInsert]; }
TStringList& TCustomDAUpdateSQL::ModifySQL() const { return *FSQLText[stUpdate]; }
TStringList& TCustomDAUpdateSQL::DeleteSQL() const { return *FSQLText[stDelete]; }
TStringList& TCustomDAUpdateSQL::LockSQL() const { return *FSQLText[stLock]; }
TStringList& TCustomDAUpdateSQL::RefreshSQL() const { return *FSQLText[stRefresh]; }
void TCustomDAUpdateSQL::SetInsertSQL(const TStrings& Value) { SetSQLIndex(stInsert, Value); }
void TCustomDAUpdateSQL::SetModifySQL(const TStrings& Value) { SetSQLIndex(stUpdate, Value); }
void TCustomDAUpdateSQL::SetDeleteSQL(const TStrings& Value) { SetSQLIndex(stDelete, Value); }
void TCustomDAUpdateSQL::SetLockSQL(const TStrings& Value) { SetSQLIndex(stLock, Value); }
void TCustomDAUpdateSQL::SetRefreshSQL(const TStrings& Value) { SetSQLIndex(stRefresh, Value); }
TComponent* TCustomDAUpdateSQL::InsertObject() const { return FUpdateObject[stInsert]; }
TComponent* TCustomDAUpdateSQL::ModifyObject() const { return FUpdateObject[stUpdate]; }
TComponent* TCustomDAUpdateSQL::DeleteObject() const { return FUpdateObject[stDelete]; }
TComponent* TCustomDAUpdateSQL::LockObject() const { return FUpdateObject[stLock]; }
TComponent* TCustomDAUpdateSQL::RefreshObject() const { return FUpdateObject[stRefresh]; }
void TCustomDAUpdateSQL::SetInsertObject(TComponent* Value) { SetObjectIndex(stInsert, Value); }
void TCustomDAUpdateSQL::SetModifyObject(TComponent* Value) { SetObjectIndex(stUpdate, Value); }
void TCustomDAUpdateSQL::SetDeleteObject(TComponent* Value) { SetObjectIndex(stDelete, Value); }
void TCustomDAUpdateSQL::SetLockObject(TComponent* Value) { SetObjectIndex(stLock, Value); }
void TCustomDAUpdateSQL::SetRefreshObject(TComponent* Value) { SetObjectIndex(stRefresh, Value); }

// ---- The dataset ----

// A dataset that named this object as its update object lets go of it, so
// that no dataset keeps a link this object no longer answers for.
void TCustomDAUpdateSQL::SetDataSet(TCustomDADataSet* Value) {
  if (Value == FDataSet) return;
  TCustomDADataSet* old = FDataSet;
  // Changed before the old dataset is told: its SetUpdateObject(nullptr) then sees that DataSet()
  // is no longer itself and does not call back.
  FDataSet = Value;
  if (old) {
    if (!IsLinked(old)) old->RemoveFreeNotification(this);
    if (old->UpdateObject() == this) old->SetUpdateObject(nullptr);
  }
  if (Value) Value->FreeNotification(this);
}

void TCustomDADataSet::SetUpdateObject(TCustomDAUpdateSQL* Value) {
  if (Value == FUpdateObject) return;
  // The sub-objects may have been set while no dataset was attached. They are checked against this
  // one before any field changes, so a throw leaves the present links intact.
  if (Value)
    for (TStatementType type : {stInsert, stUpdate, stDelete, stRefresh})
      Value->CheckUpdateComponent(Value->GetObjectIndex(type), this);
  TCustomDAUpdateSQL* old = FUpdateObject;
  // Set before the old object is released, so that SetDataSet, comparing UpdateObject() with
  // itself, finds no match and the two setters do not recurse.
  FUpdateObject = Value;
  if (old && old->DataSet() == this) old->SetDataSetProp(nullptr);
  if (Value) {
    TCustomDADataSet* other = Value->DataSet();
    // An update object serves one dataset at a time. If A uses U and B takes U, A's link is
    // cleared here, and only then is U attached to B.
    if (other && other != this && other->UpdateObject() == Value) other->SetUpdateObject(nullptr);
    Value->SetDataSetProp(this);
  }
}

void TCustomDAUpdateSQL::Apply(TUpdateKind UpdateKind) {
  if (!FDataSet) throw Exception(SDataSetNotDefined);
  const TStatementType type = UpdateKindToStatementType(UpdateKind);
  FDataSet->CheckDataSetService();
  TDADataSetService* service = FDataSet->DADataSetService();
  VEX_ASSERT(service && service->DAUpdater());
  // Only the list's text is passed; a sub-object for the type is not consulted here. The list
  // exists because an update kind maps to insert, update or delete. The type travels as a single
  // bit: a type numbered 2 would give 4.
  service->DAUpdater()->PerformSQL(FSQLText[type]->Text(), 1u << type);
}

// ---- Component ----

void TCustomDAUpdateSQL::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TCustomDAUpdateSQL*>(Dest);
  if (!dest) return TComponent::AssignTo(Dest);
  dest->SetRefreshSQL(RefreshSQL());
  dest->SetModifySQL(ModifySQL());
  dest->SetInsertSQL(InsertSQL());
  dest->SetDeleteSQL(DeleteSQL());
  // Precedes the sub-objects, since SetObjectIndex checks each one against the dataset attached at
  // that moment. The sub-objects themselves are shared by reference, not copied.
  dest->SetDataSet(FDataSet);
  dest->SetRefreshObject(RefreshObject());
  dest->SetModifyObject(ModifyObject());
  dest->SetInsertObject(InsertObject());
  dest->SetDeleteObject(DeleteObject());
}

void TCustomDAUpdateSQL::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // AComponent is going away, so the fields are cleared directly, without calling back into it.
  // The loop does not stop at a match, as the same component can fill several slots.
  for (TComponent*& component : FUpdateObject)
    if (component == AComponent) component = nullptr;
  if (AComponent == FDataSet) FDataSet = nullptr;
}

void TCustomDAUpdateSQL::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
}

void TCustomDAUpdateSQL::GetPropertyList(TPropertyList& list) const {
  TComponent::GetPropertyList(list);
  for (const TPublishedType& p : kPublished) {
    const TStatementType type = p.Type;
    list.Add({p.SQLName,
              TPropertyKind::Object,
              {},
              {},
              [type](const TPersistent& o) -> TPersistent* {
                return static_cast<const TCustomDAUpdateSQL&>(o).FSQLText[type].get();
              },
              std::nullopt});
  }
}

// The sub-objects are references to other components of the form.
void TCustomDAUpdateSQL::DefineProperties(TFiler& Filer) {
  TComponent::DefineProperties(Filer);
  for (const TPublishedType& p : kPublished) {
    const TStatementType type = p.Type;
    Filer.DefineProperty(
        p.ObjectName,
        [this, type](TReader& reader) {
          // References read from a form go through SetObjectIndex, so they get the same class
          // check and free notification as those set in code.
          reader.ReadReference([this, type](TComponent* c) { SetObjectIndex(type, c); });
        },
        [this, type](TWriter& writer) { writer.WriteReference(FUpdateObject[type]); },
        FUpdateObject[type] != nullptr);
  }
}

}  // namespace vex
