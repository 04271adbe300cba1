// TComponent: the component model. A component may have an owner, which
// frees it; it owns the components created with it as owner and frees them
// in reverse order of creation. Components linked without ownership keep raw
// pointers and clear them in Notification(x, opRemove), which reaches them
// through free notification (FreeNotification, both ways) or through a
// common owner (an owner tells all its components when one of them goes).
// Not thread-safe.
//
// A component created with an owner belongs to it: release the pointer that
// Construct<TFoo>(owner) or a descriptor's Create returns (or `new
// TFoo(owner)` for a class without a second construction step; one with such
// a step that its calls rely on says VEX_CONSTRUCT_ONLY, and `new` does not
// compile for it). One without an owner belongs to whoever created it (a
// std::unique_ptr).
//
// Two-step construction: virtual factories that a constructor would call run
// in AfterConstruction() (overrides call the parent's first), which the
// descriptor's Create and Construct call once the object is whole; a class
// may instead run them on first use.
//
// Destruction: a descendant that must see csDestroying or notify others while
// its own members still live calls Destroying() (and may call
// DestroyComponents()) at the top of its destructor; ~TComponent does both
// in any case, then sends the free notifications and leaves its owner.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Persistent.h"

namespace vex {

enum TOperation { opInsert, opRemove };

// State flags of a component (ComponentState()):
//   csLoading           being read from a stream, until its Loaded() runs
//   csReading           its own properties are being read
//   csWriting           being written to a stream
//   csDestroying        being freed (set on the owned components too)
//   csDesigning         in design mode (passed on to owned components)
//   csFreeNotification  some component asked to hear of its destruction
//   the others          kept for the callers that test them; never set here
enum TComponentStateItem {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};

// A set of TComponentStateItem.
class TComponentState {
 public:
  TComponentState() = default;
  TComponentState(std::initializer_list<TComponentStateItem> items) {
    for (TComponentStateItem i : items) Include(i);
  }
  bool Contains(TComponentStateItem item) const { return (FBits & Bit(item)) != 0; }
  void Include(TComponentStateItem item) { FBits |= Bit(item); }
  void Exclude(TComponentStateItem item) { FBits &= ~Bit(item); }
  bool Empty() const { return FBits == 0; }
  bool operator==(const TComponentState&) const = default;

 private:
  static unsigned Bit(TComponentStateItem item) { return 1u << static_cast<unsigned>(item); }
  unsigned FBits = 0;
};

class TComponent : public TPersistent {
 public:
  using TMetaclassType = TMetaclassOf<TComponent, TComponent*>;
  using TTwoStepConstruction = void;
  VEX_CLASS(TComponent, TPersistent)

 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // The second construction step (nothing in the base).
  virtual void AfterConstruction() {}

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // Raises EComponentError "'%s' is not a valid component name" for a name
  // that is not an identifier, "A component named %s already exists" for a
  // name the owner already has (ignoring case).
  virtual void SetName(const std::string& value);
  std::intptr_t Tag() const { return FTag; }
  void SetTag(std::intptr_t value) { FTag = value; }

  // Owned components, in order of creation.
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const;
  int ComponentIndex() const;
  // An owned component by name (ignoring case); nullptr when none.
  TComponent* FindComponent(const std::string& name) const;
  // Takes AComponent over from its present owner (if any).
  void InsertComponent(TComponent* AComponent);
  // AComponent leaves this owner; the caller becomes its owner.
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, the last created first.
  void DestroyComponents();
  // The owned components that are part of this one's form, in order: a
  // writer streams them after this component's properties. All of them in
  // the base; a component leaves out those it makes for itself at run time.
  virtual void GetChildren(const std::function<void(TComponent*)>& proc) const;

  TComponentState ComponentState() const { return FComponentState; }
  // Sets or clears csDesigning, on the owned components too when setChildren.
  void SetDesigning(bool value, bool setChildren = true);
  // Sets csDestroying here and on every owned component.
  void Destroying();
  // Reading from a stream: csLoading on; Loaded() turns it off.
  virtual void Loading();
  virtual void Loaded();
  void SetComponentStateItem(TComponentStateItem item, bool on);

  // Asks AComponent to tell this one when it is destroyed, and the other way round.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  // AComponent was inserted into or removed from this owner, or a component
  // this one asked for free notification is going. The base forwards the
  // call to the owned components; descendants call it.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  virtual void ValidateRename(TComponent* AComponent, const std::string& curName,
                              const std::string& newName);

 private:
  void InsertChild(TComponent* AComponent);
  void RemoveChild(TComponent* AComponent);
  void RemoveNotification(TComponent* AComponent);
  void RemoveFreeNotifications();

  TComponent* FOwner = nullptr;
  std::string FName;
  std::intptr_t FTag = 0;
  // Owned. Raw pointers, not unique_ptr: a component deleted directly takes
  // itself out of this list in its destructor, while it is being deleted.
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;  // not owned
  TComponentState FComponentState;
};

using TComponentClass = const TComponent::TMetaclassType*;

// Creates a T and runs its second construction step. A component with an
// owner belongs to the owner: release the pointer. The global operator new
// serves the classes that forbid plain `new` (VEX_CONSTRUCT_ONLY).
template <class T, class... TArgs>
std::unique_ptr<T> Construct(TArgs&&... args) {
  std::unique_ptr<T> object(::new T(std::forward<TArgs>(args)...));
  if constexpr (HasTwoStepConstruction<T>) object->AfterConstruction();
  return object;
}

// True for a Pascal-style identifier: a letter or "_", then letters, digits, "_".
bool IsValidIdent(const std::string& text);

}  // namespace vex
