// Metaclasses: one static descriptor per class (its name, its parent's
// descriptor, a factory for instances of exactly that class, and whatever
// class-level virtuals the class answers), and TObject, the root of every
// class that has one.
//
// A hierarchy root names its descriptor type with `using TMetaclassType =
// TMetaclassOf<Root, ConstructorArgs...>`; every class of the hierarchy
// declares its descriptor with VEX_CLASS(Name, Parent). A class that answers
// class-level virtuals derives a descriptor type from its parent's, overrides
// them there (the descriptor type must be complete before the class), and
// names it with `using TMetaclassType = ...` before VEX_CLASS;
// its descendants inherit that type (and so those answers) unless they name
// their own.
//
//   class TMyRule : public TCollectionItem {
//     VEX_CLASS(TMyRule, TCollectionItem)
//    public:
//     explicit TMyRule(TCollection* collection);
//   };
//
// ClassType() answers the descriptor as a TMetaclass (exact-class and
// inheritance tests); ClassTypeAs<TMeta>() as a hierarchy's descriptor type,
// to create instances or ask class-level virtuals.
//
// Descriptors are function-local statics: built on first use, safe from any
// thread and in any start-up order. The class registry (RegisterClass,
// FindClass) is thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace vex {

class TObject;

// Descriptor of one class. Exact-class tests compare descriptor addresses;
// InheritsFrom walks the parent chain.
class TMetaclass {
 public:
  TMetaclass(const char* name, const TMetaclass* parent) : FName(name), FParent(parent) {}
  virtual ~TMetaclass() = default;
  TMetaclass(const TMetaclass&) = delete;
  TMetaclass& operator=(const TMetaclass&) = delete;

  std::string ClassName() const { return FName; }
  // Case-sensitive, like the class name itself.
  bool ClassNameIs(std::string_view name) const { return name == FName; }
  const TMetaclass* ClassParent() const { return FParent; }
  // True for this class and for every class it descends from.
  bool InheritsFrom(const TMetaclass* ancestor) const {
    for (const TMetaclass* c = this; c; c = c->FParent)
      if (c == ancestor) return true;
    return false;
  }
  // False when Create raises EAbstractError (the C++ class is abstract or
  // cannot be made from the hierarchy's constructor arguments).
  virtual bool IsCreatable() const = 0;

 private:
  const char* FName;
  const TMetaclass* FParent;
};

[[noreturn]] void RaiseAbstractClass(const TMetaclass& metaclass);

// Two-step construction: a C++ base constructor cannot reach a descendant's
// overrides, so a hierarchy whose constructors would call virtual factories
// runs them in a second step, AfterConstruction(), once the object is whole.
// Such a hierarchy opts in with `using TTwoStepConstruction = void;` in its
// root; Create then calls AfterConstruction() before it returns, and so do the
// creation helpers (Construct in Components.h).
template <class T>
concept HasTwoStepConstruction = requires(T& object) {
  typename T::TTwoStepConstruction;
  object.AfterConstruction();
};

// Marks a class that is usable only once its second step has run (what
// AfterConstruction makes, the class's calls use): a plain `new T(...)` or
// std::make_unique<T>(...) skips the step, so neither compiles (the class's
// own allocation function is deleted). The descriptor's Create and
// Construct<T> (Components.h) create it; they allocate through the global
// operator new. Descendants inherit the rule. Leaves the access at private.
#define VEX_CONSTRUCT_ONLY                         \
 public:                                           \
  static void* operator new(std::size_t) = delete; \
                                                   \
 private:

// Descriptor type of a hierarchy whose classes are created with (TArgs...).
template <class TRoot, class... TArgs>
class TMetaclassOf : public TMetaclass {
 public:
  using TRootType = TRoot;
  using TMetaclass::TMetaclass;

  // A new instance of exactly the described class.
  virtual std::unique_ptr<TRoot> Create(TArgs... args) const = 0;

  // The descriptor of class T with the descriptor type TMeta (which derives
  // from this one); VEX_CLASS instantiates it.
  template <class T, class TMeta>
  class TImpl final : public TMeta {
   public:
    using TMeta::TMeta;
    std::unique_ptr<TRoot> Create(TArgs... args) const override {
      if constexpr (std::is_abstract_v<T> || !std::is_constructible_v<T, TArgs...>) {
        ((void)args, ...);
        RaiseAbstractClass(*this);
      } else {
        std::unique_ptr<T> object(::new T(args...));  // VEX_CONSTRUCT_ONLY classes too
        if constexpr (HasTwoStepConstruction<T>) object->AfterConstruction();
        return object;
      }
    }
    bool IsCreatable() const override {
      return !std::is_abstract_v<T> && std::is_constructible_v<T, TArgs...>;
    }
  };
};

// Declares the class's descriptor (T::StaticClass(), of the class's
// TMetaclassType) and its ClassType(); leaves the access at private.
#define VEX_CLASS(Name, Parent)                                                  \
 public:                                                                         \
  static const TMetaclassType& StaticClass() {                                   \
    static const TMetaclassType::template TImpl<Name, TMetaclassType> metaclass( \
        #Name, &Parent::StaticClass());                                          \
    return metaclass;                                                            \
  }                                                                              \
  const ::vex::TMetaclass* ClassType() const override { return &StaticClass(); } \
                                                                                 \
 private:

// Root of every class with a descriptor.
class TObject {
 public:
  using TMetaclassType = TMetaclassOf<TObject>;

  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;

  static const TMetaclassType& StaticClass() {
    static const TMetaclassType::TImpl<TObject, TMetaclassType> metaclass("TObject", nullptr);
    return metaclass;
  }
  virtual const TMetaclass* ClassType() const { return &StaticClass(); }

  std::string ClassName() const { return ClassType()->ClassName(); }
  bool ClassNameIs(std::string_view name) const { return ClassType()->ClassNameIs(name); }
  bool InheritsFrom(const TMetaclass* ancestor) const {
    return ClassType()->InheritsFrom(ancestor);
  }
  // Exact class, no descendants.
  bool IsExactly(const TMetaclass* metaclass) const { return ClassType() == metaclass; }
  // The descriptor as the descriptor type of a hierarchy (to call its Create
  // or its class-level virtuals); nullptr when it is not of that type.
  template <class TMeta>
  const TMeta* ClassTypeAs() const {
    return dynamic_cast<const TMeta*>(ClassType());
  }
};

using TClass = const TMetaclass*;

// Obj as a T when its class is T or descends from it, else nil: the answer
// of a dynamic_cast, found by a walk of the class chain, for paths that run
// on every execution.
template <class T, class U>
T* ClassCast(U* Obj) {
  return Obj && Obj->InheritsFrom(&T::StaticClass()) ? static_cast<T*>(Obj) : nullptr;
}

// Registry of classes by name, for readers that create objects named in a
// stream. Registering a second class under a taken name keeps the first.
void RegisterClass(const TMetaclass& metaclass);
void UnRegisterClass(const TMetaclass& metaclass);
// nullptr when no class of that name is registered (names compare ignoring ASCII case).
const TMetaclass* GetClass(std::string_view name);
// Like GetClass; raises EClassNotFound "Class %s not found".
const TMetaclass& FindClass(std::string_view name);

}  // namespace vex
