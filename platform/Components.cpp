/*
 * Maintains the ownership tree of components and the watch links between them, and spreads the
 * news of changes. A child's FOwner and its place in the owner's list change together in
 * InsertChild and RemoveChild; InsertComponent and RemoveComponent wrap these with Notification,
 * which passes down through the owned components. Links across owners are kept on both sides in
 * FFreeNotifies, so whichever component goes first can reach the other and cut both ends.
 */
#include "Components.h"

#include <algorithm>

#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {
namespace {

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

}  // namespace

// ASCII only: "_x" and "Item9" pass, while "9Item", an empty text and bytes of accented letters
// fail.
bool IsValidIdent(const std::string& text) {
  if (text.empty() || !IsIdentStart(text[0])) return false;
  for (char c : text)
    if (!IsIdentStart(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

TComponent::TComponent(TComponent* AOwner) {
  // Only the TComponent part exists at this point, so the owner's Notification override cannot yet
  // recognise the descendant's class on opInsert.
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  RemoveFreeNotifications();
  DestroyComponents();
  // FOwner is already null when DestroyComponents of the owner deletes this one; only a component
  // deleted directly still has to leave its owner here.
  if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw EListError(Format("List index out of bounds (%d)", index));
  return FComponents[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  auto& list = FOwner->FComponents;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, name)) return c;
  return nullptr;
}

void TComponent::SetName(const std::string& value) {
  if (FName == value) return;
  if (!value.empty() && !IsValidIdent(value))
    throw EComponentError(Format("'%s' is not a valid component name", value));
  // The check runs before FName changes, so a refused name leaves the old one in place. The
  // owner's override decides for an owned component.
  if (FOwner)
    FOwner->ValidateRename(this, FName, value);
  else
    ValidateRename(nullptr, FName, value);
  FName = value;
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& curName,
                                const std::string& newName) {
  // A change of case only, such as "edit1" to "Edit1", skips the search, which would otherwise
  // find the component itself.
  if (AComponent && !SameText(curName, newName) && AComponent->FOwner == this &&
      FindComponent(newName))
    throw EComponentError(Format("A component named %s already exists", newName));
}

void TComponent::InsertChild(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::RemoveChild(TComponent* AComponent) {
  std::erase(FComponents, AComponent);
  AComponent->FOwner = nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  ValidateRename(AComponent, std::string(), AComponent->FName);
  InsertChild(AComponent);
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  // Sent before the removal, so AComponent is still listed and hears of it along with its
  // siblings.
  Notification(AComponent, opRemove);
  RemoveChild(AComponent);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    // The last entry is read afresh on each pass, as a destructor may have removed other
    // components too.
    TComponent* instance = FComponents.back();
    // One that others watch tells the owner's family it goes; otherwise it
    // leaves quietly (the family is going as well).
    if (instance->FComponentState.Contains(csFreeNotification))
      RemoveComponent(instance);
    else
      RemoveChild(instance);
    delete instance;
  }
}

void TComponent::GetChildren(const std::function<void(TComponent*)>& proc) const {
  // A copy: the callback may not change the list, but stays safe if it does.
  const std::vector<TComponent*> children = FComponents;
  for (TComponent* child : children) proc(child);
}

void TComponent::SetDesigning(bool value, bool setChildren) {
  SetComponentStateItem(csDesigning, value);
  if (setChildren)
    for (TComponent* c : FComponents) c->SetDesigning(value, true);
}

void TComponent::Destroying() {
  // A descendant's destructor may have called this already; the flag keeps the subtree from being
  // walked twice.
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::Loading() { FComponentState.Include(csLoading); }

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::SetComponentStateItem(TComponentStateItem item, bool on) {
  if (on)
    FComponentState.Include(item);
  else
    FComponentState.Exclude(item);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  // Components of one owner hear of each other through the owner.
  if (!FOwner || AComponent->FOwner != FOwner) {
    VEX_ASSERT(!FComponentState.Contains(csDestroying) &&
               !AComponent->FComponentState.Contains(csDestroying));
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
      FFreeNotifies.push_back(AComponent);
      // The mutual call ends because each side is listed before it calls the other: A lists B, B
      // lists A, and A then finds B and stops.
      AComponent->FreeNotification(this);
    }
  }
  // Set for siblings too, though they get no link: DestroyComponents reads it to choose the
  // removal that notifies.
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveNotification(TComponent* AComponent) {
  std::erase(FFreeNotifies, AComponent);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::RemoveFreeNotifications() {
  // Each link is undone before the other side hears of it, so a Notification
  // that does not call the base cannot make this loop forever.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    RemoveFreeNotification(other);
    // When this runs from ~TComponent, the descendant part of this component is gone, so the
    // receiver should only compare the pointer with those it keeps.
    other->Notification(this, opRemove);
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // Owned components may come and go while they are told: walk by index.
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    // If the list shrank below i, the walk resumes at its new end: with i at 3 and two components
    // left, i becomes 2 and the loop step makes it 1.
    if (i >= ComponentCount()) {
      i = ComponentCount();
      continue;
    }
    FComponents[static_cast<size_t>(i)]->Notification(AComponent, Operation);
  }
}

void TComponent::GetPropertyList(TPropertyList& list) const {
  TPersistent::GetPropertyList(list);
  list.AddInteger<TComponent>("Tag", &TComponent::Tag, &TComponent::SetTag, 0);
}

}  // namespace vex
